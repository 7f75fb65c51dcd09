// Where and how the new file gets its name: in the folder it was named in,
// however that folder is named; never under a name Win32 would read as a
// device or a stream; shown once complete; and nothing left when the disk
// fails to take it.
#include <cstdio>

#include "tests/windows/harness.h"

namespace {

using namespace eol_windows_test;

DWORD attributes_of(const fs::path& p) { return ::GetFileAttributesW(p.c_str()); }

class publishing : public folder_test, public ::testing::WithParamInterface<const program*> {
protected:
    const program& prog() const { return *GetParam(); }
};

// A folder on a drive of its own under wine (Z:, where the build is),
// while the run's current folder is on C:.
struct other_drive_folder {
    fs::path path;
    other_drive_folder() {
        static unsigned count = 0;
        path = fs::path(windows_path(EOL_TEST_SCRATCH)) /
               (L"eol-drive-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++count));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~other_drive_folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string utf8(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(folder)) all.push_back(utf8(e.path().filename()));
    std::sort(all.begin(), all.end());
    return all;
}

// The file is made in the folder the name leads to, and named there, not
// in the current folder, whose own "out" is another file and stays so.
TEST_P(publishing, names_the_file_in_the_folder_it_was_named_in) {
    other_drive_folder drive;
    // Directly in the root of the current folder's drive, whose path ends
    // in its separator.
    const std::string in_root = "eol-root-" + std::to_string(::GetCurrentProcessId());
    const fs::path root_file = dir().root_path() / wide(in_root);
    fs::create_directory(at("sub"));
    fs::create_directory(at("other"));
    const struct {
        const char* name;
        std::string destination;
        fs::path lands;
    } cases[] = {
        {"subfolder", "sub\\out", at("sub") / L"out"},
        {"subfolder_by_slash", "sub/slash", at("sub") / L"slash"},
        {"through_dot_dot", "..\\" + utf8(dir().filename()) + "\\other\\out", at("other") / L"out"},
        {"absolute", utf8(dir()) + "\\sub\\abs", at("sub") / L"abs"},
        {"absolute_on_another_drive", utf8(drive.path) + "\\out", drive.path / L"out"},
        {"drive_root", "\\" + in_root, root_file},
        // The drive's current folder, which is the run's: "C:rel".
        {"drive_relative", utf8(dir().root_name()) + "rel", at("rel")},
        {"extended_form", "\\\\?\\" + utf8(dir()) + "\\sub\\long", at("sub") / L"long"},
    };
    write_file("in", "one\rtwo\r\n");
    write_file("out", "kept");
    // The folder on the other drive lies in the build folder: from a clone
    // in a deep folder its name may be longer than a name may be.
    bool other_drive = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.destination.size() > 79) {
            std::printf("not run: %s, whose name %s is longer than 79 bytes\n", c.name,
                        c.destination.c_str());
            other_drive = other_drive && c.lands.parent_path() != drive.path;
            continue;
        }
        expect_run(run(prog(), tail_of({"in", c.destination})), signoff(prog()), 0);
        EXPECT_TRUE(same_bytes(prog().convert("one\rtwo\r\n"), read_file(utf8(c.lands))));
        const DWORD attributes = attributes_of(c.lands);
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "the copy stays hidden";
        EXPECT_EQ(read_file("out"), "kept");
    }
    // No temporary anywhere, and nothing in the current folder.
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "other", "out", "rel", "sub"}));
    EXPECT_EQ(names_in(at("sub")), (std::vector<std::string>{"abs", "long", "out", "slash"}));
    EXPECT_EQ(names_in(at("other")), (std::vector<std::string>{"out"}));
    EXPECT_EQ(names_in(drive.path),
              other_drive ? std::vector<std::string>{"out"} : std::vector<std::string>{});
    for (const std::string& n : names_in(dir().root_path()))
        EXPECT_NE(n.rfind("." + in_root, 0), 0u) << n;
    fs::remove(root_file);
}

// Names that Win32 reads as something else than a file of that name: a
// stream of a file, a name it cuts short, a device in every folder.  The
// devices exist, as NUL does; the others cannot be made.  Nothing changes.
TEST_P(publishing, refuses_names_the_system_reads_otherwise) {
    const struct {
        const char* destination;
        bool device;
    } cases[] = {
        {"file:stream", false},  {"in:stream", false}, {"sub\\x:y", false},
        {"out.", false},         {"out ", false},      {"sub\\out..", false},
        {"COM1", true},          {"com9.log", true},   {"LPT1", true},
        {"com\xc2\xb9", true},   {"COM\xc2\xb2", true}, {"lpt\xc2\xb3.txt", true},
        {"nul.txt", true},       {"Aux .c", true},     {"CON.", true},
        {"prn  ", true},         {"sub\\Nul", true},   {"CONOUT$", true},
        {"con.d.e.f", true},
    };
    write_file("in", "a\rb");
    fs::create_directory(at("sub"));
    const auto before = names();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        expect_run(run(prog(), tail_of({"in", c.destination})),
                   c.device ? already_exists(c.destination) : cannot_create(c.destination), 1);
        EXPECT_EQ(names(), before);
        EXPECT_TRUE(names_in(at("sub")).empty());
    }
    // Refused before the source is read: a source that sends nothing and
    // stays open does not hold the refusal up, and no file is begun.
    for (const char* cut : {"out.", "out ", "sub\\out.."}) {
        SCOPED_TRACE(cut);
        pipe_source silent;
        child c(prog(), tail_of({silent.utf8_name(), cut}), dir());
        ASSERT_TRUE(silent.connect());
        EXPECT_FALSE(c.still_running_after(5000ms)) << "it waits for its source";
        EXPECT_EQ(names(), before);
        EXPECT_TRUE(names_in(at("sub")).empty());
        silent.close();
        expect_run(c.finish(), cannot_create(cut), 1);
    }
    // Near misses are plain files.
    for (const char* plain : {"COM10", "com0", "nul_", "NULL.txt", "xcon", "file.stream"}) {
        SCOPED_TRACE(plain);
        expect_run(run(prog(), tail_of({"in", plain})), signoff(prog()), 0);
        EXPECT_EQ(read_file(plain), prog().convert("a\rb"));
    }
}

// The folder is held from the making of the file to its naming: moved
// meanwhile, and another made under its old name, the impostor never gets
// the file.  Windows names it in the moved folder.  Wine finds the moved
// folder by its old path, so there the run fails instead (and wine, which
// deletes by path too, may leave the temporary in the moved folder).
TEST_P(publishing, a_folder_moved_during_the_copy_keeps_the_file_from_the_new_one) {
    fs::create_directory(at("sub"));
    pipe_source source;
    child c(prog(), tail_of({source.utf8_name(), "sub\\out"}), dir());
    ASSERT_TRUE(source.connect());
    source.feed("first\r");
    ASSERT_TRUE(eventually([&] { return !names_in(at("sub")).empty(); })) << "no file being made";
    fs::rename(at("sub"), at("moved"));
    fs::create_directory(at("sub"));
    source.feed("second\r");
    source.close();
    const result r = c.finish();
    EXPECT_TRUE(names_in(at("sub")).empty()) << ::testing::PrintToString(names_in(at("sub")));
    EXPECT_EQ(names(), (std::vector<std::string>{"moved", "sub"}));
    if (r.status == 0) {
        expect_run(r, signoff(prog()), 0);
        EXPECT_EQ(read_file("moved\\out"), prog().convert("first\rsecond\r"));
    } else {
        expect_run(r, cannot_create("sub\\out"), 1);
        for (const std::string& n : names_in(at("moved"))) EXPECT_NE(n, "out");
    }
}

// While it is being made the copy is a hidden temporary; named, it is
// shown.
TEST_P(publishing, the_temporary_is_hidden_and_the_copy_is_not) {
    pipe_source source;
    child c(prog(), tail_of({source.utf8_name(), "out"}), dir());
    ASSERT_TRUE(source.connect());
    source.feed("first\r\n");
    ASSERT_TRUE(eventually([&] { return has_temporary_of("out"); })) << "no file being made";
    for (const std::string& n : names())
        EXPECT_NE(attributes_of(at(n)) & FILE_ATTRIBUTE_HIDDEN, 0u) << n;
    source.close();
    expect_run(c.finish(), signoff(prog()), 0);
    EXPECT_EQ(attributes_of(at("out")) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

INSTANTIATE_TEST_SUITE_P(, publishing, ::testing::ValuesIn(both),
                         [](const auto& p) { return std::string(p.param->name); });

// What a file system, another program or a moment's hold may refuse, and
// what comes of it: the copy named, and shown, in its folder; or status 1
// and nothing left, hidden or not, there or in the folder a new file went to
// instead.
enum class outcome { named, cannot_write, cannot_create };

struct refusal_case {
    const char* name;
    const char* seam;  // calls_seam.cpp
    outcome then;
};

const refusal_case refusals[] = {
    // A disk that fails to take the data, or the name.
    {"data_flush_fails", "flush_fails=data", outcome::cannot_write},
    {"name_flush_fails", "flush_fails=name", outcome::cannot_write},
    // A file system that renames nothing, for good or for a file in use
    // past the time allowed.
    {"rename_refused", "rename_refused=50", outcome::cannot_create},
    {"rename_refused_as_in_use", "rename_refused=32", outcome::cannot_create},
    // The rename relative to the folder refused, whatever the answer (a
    // share's, wine's, FastFAT's, a denial), or taken as a path of its own:
    // the folder's path is named instead.
    {"relative_rename_refused_as_invalid", "relative_rename_refused=87", outcome::named},
    {"relative_rename_refused_as_a_bad_name", "relative_rename_refused=123", outcome::named},
    {"relative_rename_refused_as_unsupported", "relative_rename_refused=50", outcome::named},
    {"relative_rename_refused_as_denied", "relative_rename_refused=5", outcome::named},
    {"relative_rename_goes_to_the_current_folder", "relative_rename_elsewhere", outcome::named},
    // A file marked for deletion that may only be closed, and has no path
    // (Windows 7): its path is asked before it is marked, and the mark is
    // off before the rename, the unhiding and the flush.
    {"a_marked_file_may_only_be_closed", "marked_refuses", outcome::named},
    // A volume the system gives no path with a drive for: its device's.
    {"no_path_with_a_drive", "no_dos_name", outcome::named},
    // No attributes through the handle: by the name.
    {"unhiding_refused_through_the_handle", "unhide_refused", outcome::named},
    // A virus scanner's open of each new file: every open, mark and
    // rename refused for 100 ms.
    {"every_call_in_use_for_100_ms", "in_use_ms=100", outcome::named},
    // The temporary's path led to another folder: it is found not to lie
    // in the held one, and goes.
    {"temporary_made_in_another_folder", "made_elsewhere=swapped", outcome::cannot_create},
};

class refused : public folder_test,
                public ::testing::WithParamInterface<std::tuple<const program*, refusal_case>> {};

TEST_P(refused, names_the_copy_or_leaves_nothing) {
    const refusal_case& c = std::get<1>(GetParam());
    const program p = seamed(*std::get<0>(GetParam()), c.seam);
    fs::create_directory(at("sub"));
    fs::create_directory(at("swapped"));
    fs::create_directory(at("sub") / L"swapped");
    write_file("in", "a\rb\r\n");
    // In a subfolder first: a rename taken as relative to the current
    // folder would put it there, beside the source.
    for (const std::string destination : {"sub\\out", "out"}) {
        SCOPED_TRACE(destination);
        const result r = run(p, tail_of({"in", destination}));
        switch (c.then) {
        case outcome::named:
            expect_run(r, signoff(p), 0);
            EXPECT_TRUE(same_bytes(p.convert("a\rb\r\n"), read_file(destination)));
            EXPECT_EQ(attributes_of(at(destination)) & FILE_ATTRIBUTE_HIDDEN, 0u);
            break;
        case outcome::cannot_write:
            expect_run(r, "cannot write " + destination + "\r\nterminating program", 1);
            break;
        case outcome::cannot_create:
            expect_run(r, cannot_create(destination), 1);
            break;
        }
        if (destination != "out") {
            EXPECT_EQ(names(), (std::vector<std::string>{"in", "sub", "swapped"}));
        }
    }
    const bool named = c.then == outcome::named;
    EXPECT_EQ(names(), named ? (std::vector<std::string>{"in", "out", "sub", "swapped"})
                             : (std::vector<std::string>{"in", "sub", "swapped"}));
    EXPECT_EQ(names_in(at("sub")), named ? (std::vector<std::string>{"out", "swapped"})
                                         : (std::vector<std::string>{"swapped"}));
    EXPECT_TRUE(names_in(at("swapped")).empty());
    EXPECT_TRUE(names_in(at("sub") / L"swapped").empty());
}

INSTANTIATE_TEST_SUITE_P(, refused,
                         ::testing::Combine(::testing::ValuesIn(both), ::testing::ValuesIn(refusals)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param)->name) + "_" +
                                    std::get<1>(p.param).name;
                         });

}  // namespace
