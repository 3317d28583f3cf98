// The CSD commands' JSON output: see csd_json.h.
#include "tools/csd_json.h"

#include <cstdio>

#include "tools/csd_text.h"

namespace csdkit::tools {

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, 0 when none.
std::size_t sequence_length(std::string_view s) {
  // Expects `s` to be non-empty, since it reads s[0] unchecked; callers pass bytes.substr(i) with
  // i below the size. The lambda casts each char to unsigned char so the range tests below also
  // hold where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF fall to the final else and give 0: 0x80 to 0xBF are
  // continuation bytes, and 0xC0 and 0xC1 could only begin overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // Only the second byte gets a narrowed range; any third and fourth bytes are checked against
    // the plain 0x80 to 0xBF range in the loop below.
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;   // no overlong forms
    if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end of the string is invalid: "\xE2\x82" has size 2, below n = 3,
  // so it gives 0, and name_text then escapes its bytes one at a time.
  if (s.size() < n) return 0;
  // For example E0 80 80 fails here because 0x80 is below low = 0xA0, and ED A0 80 fails because
  // 0xA0 is above high = 0x9F.
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return n;
}

// Upper-case digits, as the \xNN rule and the "_bytes" values both use.
constexpr char kHex[] = "0123456789ABCDEF";

// Two digits per byte with no separator, so "\xC3(" gives "C328"; an empty input gives an empty
// string.
std::string hex_bytes(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The last case breaks to the return after the switch, so that return also answers for any value
// outside the enumerators; verdict_word and outcome_word do the same.
const char* manifest_word(csd::ManifestState state) {
  switch (state) {
    case csd::ManifestState::ok:
      return "ok";
    case csd::ManifestState::unreadable:
      return "unreadable";
    case csd::ManifestState::absent:
      break;
  }
  return "absent";
}

const char* verdict_word(csd::LevelVerdict verdict) {
  switch (verdict) {
    case csd::LevelVerdict::newer:
      return "newer";
    case csd::LevelVerdict::same:
      return "same";
    case csd::LevelVerdict::older:
      return "older";
    case csd::LevelVerdict::unknown:
      break;
  }
  return "unknown";
}

const char* outcome_word(csd::CheckReport::Outcome outcome) {
  switch (outcome) {
    case csd::CheckReport::Outcome::applies_all:
      return "applies_all";
    case csd::CheckReport::Outcome::refused:
      return "refused";
    case csd::CheckReport::Outcome::stops:
      return "stops";
    case csd::CheckReport::Outcome::runs_through:
      break;
  }
  return "runs_through";
}

// Always an array, empty when there are no problems, so keys such as "problems_before" never hold
// null.
Json problems_json(const std::vector<csd::Problem>& problems) {
  Json list = Json::array();
  for (const csd::Problem& p : problems) list.push_back(problem_json(p));
  return list;
}

// Array elements have no key to hang a "_bytes" sibling on, so names here get only the escaped
// text.
Json names_json(const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const std::string& n : names) list.push_back(name_text(n));
  return list;
}

}  // namespace

// An empty string is valid. The walk jumps one whole sequence at a time and stops at the first
// position where none starts.
bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// An invalid position escapes a single byte and retries at the next one, so "a\xFFb" becomes a,
// the four characters \xFF, then b; valid sequences are copied unchanged.
std::string name_text(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes.substr(i));
    if (n == 0) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

void put_name(Json& object, const std::string& key, std::string_view bytes) {
  object[key] = name_text(bytes);
  // The text differs from the bytes exactly when they are not valid UTF-8, so this test decides
  // whether the exact bytes are needed beside it.
  if (!valid_utf8(bytes)) object[key + "_bytes"] = hex_bytes(bytes);
}

Json problem_json(const csd::Problem& p) {
  Json o;
  o["kind"] = csd::to_string(p.kind);
  put_name(o, "file", p.file);
  // A line of 0 means the problem belongs to no list line, and the key is then left out.
  if (p.line > 0) o["line"] = p.line;
  put_name(o, "what", p.what);
  return o;
}

Json list_json(const std::string& csd_dir, const csd::ListReport& r) {
  Json o;
  put_name(o, "csd", csd_dir);
  o["ok"] = r.ok();
  Json level;
  level["accepted"] = r.level.accepted;
  // An accepted level file carries its level, identity and description; a rejected one carries
  // only its problem.
  if (r.level.accepted) {
    put_name(level, "level", r.level.level);
    level["identity"] = r.level.identity;
    put_name(level, "description", r.level.description);
  } else {
    put_name(level, "problem", r.level.problem);
  }
  o["level_file"] = level;
  o["manifest"] = manifest_word(r.manifest);
  if (r.manifest == csd::ManifestState::unreadable)
    put_name(o, "manifest_problem", r.manifest_problem);
  o["list_complete"] = r.list_complete;
  Json entries = Json::array();
  for (const csd::EntryReport& e : r.entries) {
    Json x;
    put_name(x, "entry", e.name);
    x["line"] = e.line;
    x["kind"] = csd::to_string(e.kind);
    // Packed size and times appear only for an entry that was found, and expanded size and hash
    // only for a complete one; "time" is local time text from format_time, "mtime" the raw
    // seconds.
    if (e.found) {
      x["packed"] = e.packed_size;
      x["time"] = format_time(e.mtime);
      x["mtime"] = e.mtime;
    }
    if (e.complete) {
      x["expanded"] = e.size;
      x["sha256"] = e.sha256;
    }
    x["manifest"] = csd::to_string(e.manifest);
    if (!e.problems.empty()) x["problems"] = problems_json(e.problems);
    entries.push_back(std::move(x));
  }
  o["entries"] = std::move(entries);
  o["left_in_place"] = names_json(r.left_in_place);
  return o;
}

Json test_json(const std::string& csd_dir, const csd::TestReport& r) {
  Json o;
  put_name(o, "csd", csd_dir);
  o["ok"] = r.ok();
  put_name(o, "level", r.level);
  o["entries"] = r.entries;
  o["expanded"] = r.expanded;
  o["copied"] = r.copied;
  // The test report knows only whether a manifest exists, so this key is never "unreadable" here.
  o["manifest"] = r.has_manifest ? "ok" : "absent";
  o["packed_bytes"] = r.packed_bytes;
  o["expanded_bytes"] = r.expanded_bytes;
  o["problems"] = problems_json(r.problems);
  return o;
}

Json check_json(const std::string& csd_dir, const std::string& image_dir,
                const csd::CheckReport& r) {
  Json o;
  put_name(o, "csd", csd_dir);
  put_name(o, "image", image_dir);
  o["ok"] = r.ok();
  o["outcome"] = outcome_word(r.outcome);
  if (!r.stops_at.empty()) put_name(o, "stops_at", r.stops_at);
  o["problem_count"] = r.problem_count;
  // Marker and level keys appear only when the image could be opened.
  if (r.image_opened) {
    Json marker;
    marker["found"] = r.marker_found;
    put_name(marker, "path", r.marker_path);
    o["marker"] = marker;
    Json levels;
    levels["verdict"] = verdict_word(r.levels);
    put_name(levels, "csd", r.new_level);
    put_name(levels, "image", r.installed_level);
    o["levels"] = levels;
  }
  o["problems_before"] = problems_json(r.before);
  Json entries = Json::array();
  for (const csd::CheckedEntry& e : r.entries) {
    Json x;
    put_name(x, "entry", e.name);
    x["line"] = e.line;
    x["kind"] = csd::to_string(e.kind);
    // Refusal wins over replacement; "old_size" below appears only for a replacement and "size" is
    // left out for a refused entry.
    x["action"] = e.refused ? "refused" : e.replaces ? "replace" : "new";
    if (!e.image_name.empty()) put_name(x, "image_name", e.image_name);
    if (!e.refused) x["size"] = e.size;
    if (e.replaces) x["old_size"] = e.old_size;
    x["problems"] = problems_json(e.problems);
    entries.push_back(std::move(x));
  }
  o["entries"] = std::move(entries);
  o["problems_after"] = problems_json(r.after);
  return o;
}

Json failure_json(const std::string& csd_dir, const std::string& error) {
  Json o;
  put_name(o, "csd", csd_dir);
  o["ok"] = false;
  put_name(o, "error", error);
  return o;
}

void print_json(const Json& object) {
  // An indent of -1 gives compact output on one line; the strict handler makes nlohmann's dump
  // throw on any string that is not valid UTF-8, which is why every name goes through name_text
  // first.
  const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::strict);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace csdkit::tools
