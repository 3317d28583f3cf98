// The CSD commands' reports as text on standard output, one function per
// piece of a report, so that a command can print each piece as the library
// hands it over (entries, problems and stored files arrive while the work
// goes on) or the whole report at its end.
#pragma once

#include <string>

#include "csdkit/csd.h"

namespace csdkit::tools {

// "2001-09-21 10:30:00", local time.
std::string format_time(std::int64_t seconds);

// list: the lines about the level file and manifest and the table's head,
// a row (and its problem line) per entry, the files left in place.
void print_list_head(const csd::Csd& csd);
void print_list_entry(const csd::EntryReport& e);
void print_left_in_place(const std::vector<std::string>& kept);

// test: one line per problem, then a count or the "ok" summary.
void print_test_problem(const csd::Problem& p);
void print_test_end(const csd::TestReport& report);

// check: the whole dry run.
void print_check(const csd::CheckReport& report);

// extract: one line per entry not written; the closing count.
void print_extract_problem(const csd::Problem& p);
void print_extract_end(const csd::ExtractReport& report);

// build: a line per stored file, the closing summary.
void print_built_file(const csd::BuiltFile& f);
void print_build_end(const csd::BuildReport& report);

// level: a level file as the installer reads it.
void print_level_file(const std::string& file, const csd::LevelFile& l);

}  // namespace csdkit::tools
