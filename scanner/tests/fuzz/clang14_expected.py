#!/usr/bin/env python3
"""clang14_expected.py SYSTEM-HEADER OUTPUT: writes a copy of libstdc++ 12's <expected> that
clang 14 can compile, for the fuzz build only.

The header is offered only to compilers announcing full C++20 concepts (clang 14 announces an
earlier value but has what the header uses), and libstdc++ 12 picks between a defaulted (trivial) and a hand-written special member of
std::expected by constraints on them; clang before 16 cannot overload special members that way
and deletes them. The copy keeps only the hand-written copy and move constructors and
destructors, without the constraints that exclude trivial types, which behave the same at run
time (they construct or destroy whichever member is active).
"""
import re
import sys

text = open(sys.argv[1]).read()
text = text.replace("__cpp_concepts >= 202002L", "__cpp_concepts >= 201907L")
text = re.sub(r"\n\s*(constexpr )?~expected\(\) = default;", "", text)
text = re.sub(r"\n\s*expected\((const expected&|expected&&)\) = default;", "", text)
text = re.sub(r"\s*requires \(!is_trivially_destructible_v<_Tp>\)\s*\|\| \(!is_trivially_destructible_v<_Er>\)", "", text)
text = re.sub(r"\s*requires \(!is_trivially_destructible_v<_Er>\)", "", text)
text = re.sub(r"\s*&& \(!is_trivially_(copy|move)_constructible_v<_Tp>\s*\|\| !is_trivially_\1_constructible_v<_Er>\)", "", text)
text = re.sub(r"\s*&& \(!is_trivially_(copy|move)_constructible_v<_Er>\)", "", text)
open(sys.argv[2], "w").write(text)
