/*
 * Holds the process-wide scan record with its lock and encodes scan records as JSON. The encoders
 * take whatever record they are given and lock nothing themselves, so a caller that passes the
 * shared record has to hold stateMu for the whole call.
 */
#include "service/scan_state.h"

namespace vantrel {

ScanState state;
std::shared_mutex stateMu;

void writeItemJson(JsonWriter& json, const Item& item) {
  json.beginObject();
  json.key("name").string(item.Name);
  json.key("size").unsignedInteger(item.Size);
  json.key("kind").string(item.Kind);
  // Left out when empty, as the note is, while the other fields are written even when they hold
  // "".
  if (!item.Preview.empty()) json.key("preview").string(item.Preview);
  json.key("status").string(item.Status);
  if (!item.Note.empty()) json.key("note").string(item.Note);
  json.endObject();
}

void writeScanStateJson(JsonWriter& json, const ScanState& scan) {
  json.beginObject();
  json.key("running").boolean(scan.Running);
  json.key("done").boolean(scan.Done);
  if (!scan.Error.empty()) json.key("error").string(scan.Error);
  json.key("device").string(scan.Device);
  json.key("filesystem").string(scan.Filesystem);
  json.key("phase").string(scan.Phase);
  json.key("progress").integer(scan.Progress);
  json.key("found").integer(scan.Found);
  json.key("verified").integer(scan.Verified);
  json.key("previewable").integer(scan.Previewable);
  json.key("damaged").integer(scan.Damaged);
  json.key("items");
  // An unset list is written as null, a list that is set but has no entries as [].
  if (scan.Items) {
    json.beginArray();
    for (const Item& item : *scan.Items) writeItemJson(json, item);
    json.endArray();
  } else {
    json.null();
  }
  json.key("token").string(scan.Token);
  json.key("result_url").string(scan.ResultURL);
  json.endObject();
}

std::string scanStateJson(const ScanState& scan) {
  JsonWriter json;
  writeScanStateJson(json, scan);
  return json.take();
}

}  // namespace vantrel
