/*
 * Turns a scan state into JSON with a fixed member order. Both whole-record forms go through
 * writeRecord and differ only in how the "items" value is produced: from the list itself, or from
 * text encoded earlier by itemsJson. Nothing here takes a lock, so callers pass a copy or hold the
 * state's lock themselves.
 */
#include "scan/scan_state.h"

namespace vantrel {

void writeItemJson(JsonWriter& json, const Item& item) {
  json.beginObject();
  json.key("name").string(item.Name);
  json.key("size").unsignedInteger(item.Size);
  json.key("kind").string(item.Kind);
  // An empty preview or note is left out altogether, so a reader must treat both members as
  // optional.
  if (!item.Preview.empty()) json.key("preview").string(item.Preview);
  json.key("status").string(item.Status);
  if (!item.Note.empty()) json.key("note").string(item.Note);
  json.endObject();
}

namespace {

void writeItems(JsonWriter& json, const std::optional<std::vector<Item>>& items) {
  // An absent list becomes null and a present but empty one becomes [], so the two stay
  // distinguishable.
  if (items) {
    json.beginArray();
    for (const Item& item : *items) writeItemJson(json, item);
    json.endArray();
  } else {
    json.null();
  }
}

// `writeItemsValue` writes the "items" value.
template <typename WriteItems>
void writeRecord(JsonWriter& json, const ScanState& scan, WriteItems writeItemsValue) {
  json.beginObject();
  json.key("running").boolean(scan.Running);
  json.key("done").boolean(scan.Done);
  if (!scan.Error.empty()) json.key("error").string(scan.Error);
  json.key("device").string(scan.Device);
  json.key("filesystem").string(scan.Filesystem);
  json.key("phase").string(scan.Phase);
  if (!scan.Warning.empty()) json.key("warning").string(scan.Warning);
  json.key("progress").integer(scan.Progress);
  json.key("found").integer(scan.Found);
  json.key("verified").integer(scan.Verified);
  json.key("previewable").integer(scan.Previewable);
  json.key("damaged").integer(scan.Damaged);
  json.key("items");
  // The callback must write exactly one JSON value, since the key has just been written and waits
  // for it.
  writeItemsValue();
  json.key("token").string(scan.Token);
  json.key("result_url").string(scan.ResultURL);
  json.endObject();
}

}  // namespace

void writeScanStateJson(JsonWriter& json, const ScanState& scan) {
  writeRecord(json, scan, [&] { writeItems(json, scan.Items); });
}

std::string itemsJson(const std::optional<std::vector<Item>>& items) {
  JsonWriter json;
  writeItems(json, items);
  return json.take();
}

std::string scanStateJson(const ScanState& scan, std::string_view encodedItems) {
  JsonWriter json;
  // The text is inserted as it is, so it must be one complete JSON value, such as itemsJson gives.
  writeRecord(json, scan, [&] { json.encoded(encodedItems); });
  return json.take();
}

std::string scanStateJson(const ScanState& scan) {
  JsonWriter json;
  writeScanStateJson(json, scan);
  return json.take();
}

}  // namespace vantrel
