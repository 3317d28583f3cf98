// The CSD commands' reports as JSON (--json), through nlohmann's JSON
// library, one object per run on standard output, failures included: a run
// that could not look at the CSD at all still prints an object, with
// "ok": false and "error" saying why.
//
// Names (list entries, file names) are bytes that need not be UTF-8, and
// JSON strings are Unicode. One rule for every name in every object: a
// name that is valid UTF-8 is the string itself; in one that is not, every
// byte that is not part of a valid UTF-8 sequence is written as the four
// characters \xNN (two hexadecimal digits, upper case), and the object
// carries the name's exact bytes beside it, in hexadecimal, under the same
// key with "_bytes" appended. Status words are lower case with '_'
// ("ok", "mismatch", "not_listed").
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "csdkit/csd.h"

namespace csdkit::tools {

// Objects keep their keys in the order they are set ("entry" first).
using Json = nlohmann::ordered_json;

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool valid_utf8(std::string_view bytes);
// The name as text: itself when valid UTF-8, else with \xNN for each byte
// that is not part of a valid sequence.
std::string name_text(std::string_view bytes);
// Sets object[key] to the name's text, and object[key + "_bytes"] to its hex
// bytes when the text is not the name itself.
void put_name(Json& object, const std::string& key, std::string_view bytes);

Json problem_json(const csd::Problem& p);
Json list_json(const std::string& csd_dir, const csd::ListReport& report);
Json test_json(const std::string& csd_dir, const csd::TestReport& report);
Json check_json(const std::string& csd_dir, const std::string& image_dir,
                const csd::CheckReport& report);
// {"csd": ..., "ok": false, "error": ...}
Json failure_json(const std::string& csd_dir, const std::string& error);

// Writes the object as one line of UTF-8 text on standard output.
void print_json(const Json& object);

}  // namespace csdkit::tools
