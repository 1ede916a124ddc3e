/*
 * Feeds a run scripted answers and collects what it shows. Installing points one shared pointer at
 * the test's host, and the callbacks reach their lists and text through it, so install comes
 * before a run and removal after it. The remaining helpers make and read the files and streams
 * that tests use.
 */
#include "host/temp_file.h"
#include "prep_test_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Borrowed from the test, not owned; the callbacks use it without a null check.
prep_test_host* active = nullptr;
PREP_HOST services;

void show(int to_error, const char* text) {
    (to_error ? active->err : active->out) += text;
    active->text += text;
}

char* typed_line(char* where, int much) {
    // An exhausted list reads as end of input.
    if (active->typed.empty()) return nullptr;
    std::string line = active->typed.front() + "\n";
    active->typed.pop_front();
    // Cuts to much - 1 characters: with much 4, "abc" arrives without its line feed.
    std::snprintf(where, much, "%s", line.c_str());
    return where;
}

int ask_file(const PREP_DIALOG* dialog, const char* start, char* name, int much) {
    active->titles.push_back(dialog->title);
    active->starts.push_back(start);
    // The title and start path are already recorded here, so a cancelled dialog still shows up in
    // them.
    if (active->dialogs.empty()) return 0;
    std::string answer = active->dialogs.front();
    active->dialogs.pop_front();
    if (answer.empty()) return 0;
    std::snprintf(name, much, "%s", answer.c_str());
    return 1;
}

// The windowed program names its files with backslashes.
FILE* open_file(const char* name, const char* mode) {
    std::string path = name;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return std::fopen(path.c_str(), mode);
}

}  // namespace

void test_host_install(prep_test_host& host, int variant, bool dialogs) {
    active = &host;
    // Static storage keeps the address passed on valid after this function returns.
    services = PREP_HOST{variant, show, typed_line, dialogs ? ask_file : nullptr, open_file};
    preorva_set_host(&services);
}

void test_host_remove() {
    preorva_set_host(nullptr);
    active = nullptr;
}

std::string prep_data(const std::string& name) { return "data/" + name; }

// Text mode: a file the run wrote with the platform's line ends reads with
// line feeds alone.
std::string read_file(const std::string& name) {
    std::ifstream in(name);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string read_written(const std::string& name) {
    std::string text = read_file(name);
#ifdef _WIN32
    std::string plain;
    for (size_t k = 0; k < text.size(); ++k) {
        // Drops a carriage return only before a line feed: "a\r\nb" becomes "a\nb", while a lone
        // one stays.
        if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n')) plain.push_back(text[k]);
    }
    text = plain;
#endif
    return text;
}

std::string temp_dir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = info->name();
    std::filesystem::create_directories(dir);
    return dir + "/";
}

std::string write_temp(const std::string& name, const std::string& text) {
    std::string path = temp_dir() + name;
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

FILE* text_stream(const std::string& text) {
    FILE* f = orva_tmpfile();
    std::fputs(text.c_str(), f);
    std::rewind(f);
    return f;
}
