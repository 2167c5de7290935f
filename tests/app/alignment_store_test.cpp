// The alignment store: its file format, the two commands, atomic replacement and keeping an unreadable store.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "app/alignment_store.h"
#include "app_fixture.h"
#include "paragon/temp_dir.h"

namespace k7::app::test {
namespace {

namespace fs = std::filesystem;
using k7::test::read_all;
using k7::test::TempDir;

// Each test gets its own temporary folder, and the fake app's data folder points two levels inside
// it. Nothing creates `folder` ahead of time, so the first save must create it.
struct StoreFixture : AppFixture {
  TempDir dir;
  fs::path folder = dir.path() / "config" / "org.example.app";
  fs::path file = folder / "alignments.json";
  StoreFixture() { app.data_dir = folder; }

  // If the name is not in the command table, the reply is absent. That fails the expectation, and
  // a default CommandReply is returned so the caller's own checks still run.
  CommandReply run(std::string_view name, std::string_view args) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(CommandReply{});
  }
  // The names in the store's folder.
  std::set<std::string> entries() const {
    // Only the folder's top level is listed; the directory iterator throws if the folder does not
    // exist yet.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }
  void save_ok(std::string_view args) {
    // A successful save replies with the JSON body `null`, never with the stored alignment.
    CommandReply r = run("save_alignment", args);
    EXPECT_TRUE(r.ok) << r.body;
    EXPECT_EQ(r.body, "null");
  }
};

// C comes before A, C uses the object form with a null scaleY, and A uses the four-number array
// form. A save must read both forms and write them back as objects sorted by name.
constexpr const char* kStoreAC =
    "{\n  \"profiles\": {\n    \"C\": {\n      \"offsetX\": 3.0,\n      \"offsetY\": 3.0,\n      \"scale\": 3.0,\n"
    "      \"scaleY\": null\n    },\n    \"A\": [1, 1, 1, 1]\n  }\n}";

TEST(AlignmentStore, SavingCreatesTheFolderAndWritesProfilesInNameOrder) {
  StoreFixture f;
  f.save_ok(R"({"profile":"B","alignment":{"offsetX":12.5,"offsetY":40,"scale":2.25,"scaleY":4.5}})");
  // Written files use two-space indentation, and every number keeps a fraction: 40 is written as
  // `40.0`.
  EXPECT_EQ(read_all(f.file),
            "{\n  \"profiles\": {\n    \"B\": {\n      \"offsetX\": 12.5,\n      \"offsetY\": 40.0,\n"
            "      \"scale\": 2.25,\n      \"scaleY\": 4.5\n    }\n  }\n}");
  f.dir.write("config/org.example.app/alignments.json", kStoreAC);
  // The array form gives values in key order. `[12.5, 40]` sets the two offsets, leaves scale at
  // its default of 1.0, and leaves scaleY absent, so it is written as null. A's fourth array value
  // becomes its scaleY of 1.0.
  f.save_ok(R"({"profile":"B","alignment":[12.5, 40]})");
  EXPECT_EQ(read_all(f.file),
            "{\n  \"profiles\": {\n"
            "    \"A\": {\n      \"offsetX\": 1.0,\n      \"offsetY\": 1.0,\n      \"scale\": 1.0,\n      \"scaleY\": 1.0\n    },\n"
            "    \"B\": {\n      \"offsetX\": 12.5,\n      \"offsetY\": 40.0,\n      \"scale\": 1.0,\n      \"scaleY\": null\n    },\n"
            "    \"C\": {\n      \"offsetX\": 3.0,\n      \"offsetY\": 3.0,\n      \"scale\": 3.0,\n      \"scaleY\": null\n    }\n"
            "  }\n}");
  // The lock file stays beside the store after a save, but any temporary file used for writing
  // must be gone.
  EXPECT_EQ(f.entries(),
            (std::set<std::string>{"alignments.json", "alignments.json.lock"}));  // no temporary left
  // Saving an empty store still writes the `profiles` key, with an empty object.
  EXPECT_EQ(save_alignment_profiles(f.file, AlignmentStore{}), Status{});
  EXPECT_EQ(read_all(f.file), "{\n  \"profiles\": {}\n}");
}

TEST(AlignmentStore, LoadRepliesTheProfileOrNull) {
  StoreFixture f;
  // A store file that does not exist is read as an empty store, so any profile replies null.
  EXPECT_EQ(f.run("load_alignment", R"({"profile":"B"})").body, "null");  // no file at all
  f.save_ok(R"({"profile":"B","alignment":[12.5, 40]})");
  // Unknown keys inside an alignment object, such as `extra`, are ignored. Offsets left out
  // default to 0.0, as the reply two lines below shows.
  f.save_ok(R"({"profile":"","alignment":{"scale":2,"extra":[1]}})");
  CommandReply b = f.run("load_alignment", R"({"profile":"B"})");
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.body, R"({"offsetX":12.5,"offsetY":40.0,"scale":1.0,"scaleY":null})");
  // The empty name is a profile like any other.
  EXPECT_EQ(f.run("load_alignment", R"({"profile":""})").body, R"({"offsetX":0.0,"offsetY":0.0,"scale":2.0,"scaleY":null})");
  // Profile names match exactly, so `b` does not find `B`.
  EXPECT_EQ(f.run("load_alignment", R"({"profile":"b"})").body, "null");
}

// A nudge the player saved is kept with its profile, written after the four keys, and given back; an alignment
// without one is written and replied as before.
TEST(AlignmentStore, KeepsASavedNudgeWithItsProfile) {
  StoreFixture f;
  f.save_ok(R"({"profile":"P","alignment":{"offsetX":61,"offsetY":54,"scale":2.9,"scaleY":null,)"
            R"("nudge":{"cellsX":0.5,"cellsY":-0.25,"scaleFactor":1.1}}})");
  // In the array form, a fifth element is the nudge in its own array form. `[0.125]` gives cellsX
  // 0.125, cellsY 0.0 and scaleFactor 1.0.
  f.save_ok(R"({"profile":"Q","alignment":[1, 2, 3, null, [0.125]]})");
  EXPECT_EQ(read_all(f.file),
            "{\n  \"profiles\": {\n"
            "    \"P\": {\n      \"offsetX\": 61.0,\n      \"offsetY\": 54.0,\n      \"scale\": 2.9,\n"
            "      \"scaleY\": null,\n      \"nudge\": {\n        \"cellsX\": 0.5,\n        \"cellsY\": -0.25,\n"
            "        \"scaleFactor\": 1.1\n      }\n    },\n"
            "    \"Q\": {\n      \"offsetX\": 1.0,\n      \"offsetY\": 2.0,\n      \"scale\": 3.0,\n"
            "      \"scaleY\": null,\n      \"nudge\": {\n        \"cellsX\": 0.125,\n        \"cellsY\": 0.0,\n"
            "        \"scaleFactor\": 1.0\n      }\n    }\n"
            "  }\n}");
  // The load reply is compact JSON with the same key order as the file, and the nudge follows the
  // four keys.
  EXPECT_EQ(f.run("load_alignment", R"({"profile":"P"})").body,
            R"({"offsetX":61.0,"offsetY":54.0,"scale":2.9,"scaleY":null,"nudge":{"cellsX":0.5,"cellsY":-0.25,"scaleFactor":1.1}})");
  // A nudge that is not finite would not read back: the store is left as it was.
  AlignmentStore bad = load_alignment_profiles(f.file);
  // P was saved with a nudge above, so `nudge` holds a value here.
  bad.profiles["P"].nudge->cells_x = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(save_alignment_profiles(f.file, bad));
  // The refused save left the file unchanged, so the original 0.5 reads back.
  EXPECT_EQ(load_alignment_profiles(f.file).profiles.at("P").nudge->cells_x, 0.5f);
}

TEST(AlignmentStore, UnreadableFilesAreTheEmptyStore) {
  TempDir dir;
  // Each text is rejected whole. The cases are a trailing comma, a key repeated inside a profile,
  // a leading byte-order mark, an array with a fifth element that is no nudge, a null offsetX, a
  // string that is not UTF-8, and an empty file.
  for (const char* text : {
           "{\"profiles\":{\"A\":{\"offsetX\":1},}}",
           "{\"profiles\":{\"A\":{\"offsetX\":1,\"offsetX\":2}}}",
           "\xEF\xBB\xBF{\"profiles\":{\"A\":{}}}",
           "{\"profiles\":{\"A\":[1,2,3,4,5]}}",
           "{\"profiles\":{\"A\":{\"offsetX\":null}}}",
           "{\"profiles\":{\"A\":{\"offsetX\":\"\xFF\"}}}",
           "",
       }) {
    std::string path = dir.write("alignments.json", text);
    EXPECT_TRUE(load_alignment_profiles(path).profiles.empty()) << text;
  }
  EXPECT_TRUE(load_alignment_profiles(dir.path() / "missing.json").profiles.empty());
  // Whitespace around the document and an unknown top-level key are accepted. A profile name that
  // appears twice is not an error, unlike a key repeated inside one profile.
  auto ok = load_alignment_profiles(dir.write("alignments.json", " {\"profiles\":{\"A\":{},\"A\":[5]},\"x\":1} "));
  ASSERT_EQ(ok.profiles.size(), 1u);
  EXPECT_EQ(ok.profiles.at("A").offset_x, 5.0f);  // the later entry wins
  // The later entry `[5]` sets only offsetX, so scale takes its default of 1.0.
  EXPECT_EQ(ok.profiles.at("A").scale, 1.0f);
}

TEST(AlignmentStore, CommandFailures) {
  StoreFixture f;
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // Every error names the argument key and the command, followed by the reader's own message.
  // Faults in the argument text as a whole are reported under `profile`.
  for (const Case& c : {
           Case{"load_alignment", "{}",
                "invalid args `profile` for command `load_alignment`: command load_alignment missing "
                "required key profile"},
           Case{"save_alignment", R"({"profile":"A","alignment":[1,2,3,4,5]})",
                "invalid args `alignment` for command `save_alignment`: invalid type: integer `5`, expected "
                "struct AlignmentNudge"},
           Case{"save_alignment", R"({"profile":"A","alignment":[1,2,3,4,null,6]})",
                "invalid args `alignment` for command `save_alignment`: trailing characters"},
           Case{"save_alignment", R"({"profile":"A","alignment":{"scale":"big"}})",
                "invalid args `alignment` for command `save_alignment`: invalid type: string \"big\", "
                "expected f32"},
           Case{
               "save_alignment", R"({"profile":"A","alignment":{"offsetX":1e39}})",
               "invalid args `alignment` for command `save_alignment`: invalid value: floating point `1e39`, "
               "expected f32"},
           Case{"save_alignment", R"({"profile":"A","alignment":{"scaleY":-3.5e38}})",
                "invalid args `alignment` for command `save_alignment`: invalid value: floating point "
                "`-3.5e38`, expected f32"},
           // The argument text itself follows the reader's rules.
           Case{"save_alignment", R"({"profile":"first","profile":"second","alignment":{}})",
                "invalid args `profile` for command `save_alignment`: duplicate field `profile`"},
           Case{"save_alignment", R"({"profile":"a","alignment":{}} x)",
                "invalid args `profile` for command `save_alignment`: trailing characters at line 1 column "
                "32"},
           Case{"save_alignment", R"({"profile":"a","alignment":{"offsetX":1)",
                "invalid args `profile` for command `save_alignment`: EOF while parsing an object at line 1 "
                "column 39"},
       }) {
    CommandReply reply = f.run(c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.body, c.error) << c.args;
  }
  // No failed command created the store file.
  EXPECT_FALSE(fs::exists(f.file));

  // Without a data folder, both commands fail, including a load that would otherwise reply null.
  f.app.data_dir.reset();
  for (const char* name : {"load_alignment", "save_alignment"}) {
    CommandReply reply = f.run(name, R"({"profile":"A","alignment":{}})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "resolve app config dir: the per-user application folder is unknown");
  }
  // The data folder path names a regular file, so creating the folder fails. Only the prefix is
  // checked, because the rest is the system's error text.
  f.app.data_dir = f.dir.path() / "a-file";
  f.dir.write("a-file", "not a folder");
  CommandReply blocked = f.run("save_alignment", R"({"profile":"A","alignment":{}})");
  EXPECT_FALSE(blocked.ok);
  EXPECT_TRUE(blocked.body.starts_with("create config dir " + (f.dir.path() / "a-file").string() + ": ")) << blocked.body;
}

TEST(AlignmentStore, TheExtremesOfSinglePrecisionReadBack) {
  StoreFixture f;
  // Just below the greatest f32: it rounds to it, and its shortest text (3.4028235e38, a little above it)
  // reads back.
  f.save_ok(R"({"profile":"A","alignment":{"offsetX":3.4028234e38,"offsetY":-3.4028235e38,"scaleY":1e-45}})");
  // This second save reads the store written by the first. If the extreme values had not parsed,
  // the file would have been set aside, which the check at the end rules out.
  f.save_ok(R"({"profile":"B","alignment":[1, 2]})");
  EXPECT_EQ(f.run("load_alignment", R"({"profile":"A"})").body,
            R"({"offsetX":3.4028235e38,"offsetY":-3.4028235e38,"scale":1.0,"scaleY":1e-45})");
  EXPECT_EQ(f.run("load_alignment", R"({"profile":"B"})").body,
            R"({"offsetX":1.0,"offsetY":2.0,"scale":1.0,"scaleY":null})");
  // Nothing was taken for unreadable: the folder holds the store and its lock file alone.
  EXPECT_EQ(f.entries(), (std::set<std::string>{"alignments.json", "alignments.json.lock"}));
}

TEST(AlignmentStore, AProfileBeyondSinglePrecisionIsLeftOutAndTheFileKeptAside) {
  StoreFixture f;
  // A and C each hold a value that does not fit in single precision. Only those two profiles are
  // dropped on reading, and B still loads.
  const std::string edited = R"({"profiles":{"A":{"offsetX":1e39},"B":[1,2,3],"C":{"scaleY":-1e39}}})";
  f.dir.write("config/org.example.app/alignments.json", edited);
  EXPECT_EQ(f.run("load_alignment", R"({"profile":"A"})").body, "null");
  EXPECT_EQ(f.run("load_alignment", R"({"profile":"C"})").body, "null");
  EXPECT_EQ(f.run("load_alignment", R"({"profile":"B"})").body,
            R"({"offsetX":1.0,"offsetY":2.0,"scale":3.0,"scaleY":null})");
  // This save writes out what could be read, B, plus D. A and C are gone from the store, so the
  // original text is kept in a separate file.
  f.save_ok(R"({"profile":"D","alignment":[4]})");
  AlignmentStore saved = load_alignment_profiles(f.file);
  ASSERT_EQ(saved.profiles.size(), 2u);
  EXPECT_EQ(saved.profiles.at("B").scale, 3.0f);
  EXPECT_EQ(saved.profiles.at("D").offset_x, 4.0f);
  // The file as it was is kept under another name.
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(f.folder))
    if (e.path().filename().string().starts_with("alignments.json.bad-")) kept.push_back(read_all(e.path()));
  // There is exactly one kept file, and it holds the edited text byte for byte.
  EXPECT_EQ(kept, std::vector<std::string>{edited});
}

TEST(AlignmentStore, AStoreThatWouldNotReadBackIsRefused) {
  StoreFixture f;
  f.save_ok(R"({"profile":"A","alignment":[1,2,3]})");
  std::string before = read_all(f.file);
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    AlignmentStore changed = load_alignment_profiles(f.file);
    // Only offsetY is set; every other field keeps its default.
    changed.profiles["B"] = Alignment{.offset_y = bad};
    Status refused = save_alignment_profiles(f.file, changed);
    ASSERT_FALSE(refused.has_value());
    // The whole save is refused, so the profile A written earlier stays on disk unchanged.
    EXPECT_EQ(refused.error(), "write alignments " + f.file.string() +
                                   ": profile B holds an offsetX, offsetY or scale that is not finite");
    EXPECT_EQ(read_all(f.file), before);
  }
  // A scaleY that is not finite is written as null and reads back as absent.
  AlignmentStore changed = load_alignment_profiles(f.file);
  // A scaleY that is not finite is not refused, unlike the other three values.
  changed.profiles["B"] = Alignment{.scale_y = std::numeric_limits<float>::infinity()};
  EXPECT_EQ(save_alignment_profiles(f.file, changed), Status{});
  AlignmentStore back = load_alignment_profiles(f.file);
  ASSERT_EQ(back.profiles.size(), 2u);
  EXPECT_FALSE(back.profiles.at("B").scale_y.has_value());
}

// Links planted in the store's folder: the one at the temporary name that saves used to write through is
// never opened, the one at the store's name is replaced, and the lock file is never created through one.
TEST(AlignmentStore, APlantedLinkIsNeverWrittenThrough) {
  StoreFixture f;
  fs::create_directories(f.folder);
  const std::string victim = f.dir.write("victim", "keep");
  // A link planted at the `.tmp` name points outside the folder, and the save must not write into
  // its target.
  fs::create_symlink(victim, f.folder / "alignments.json.tmp");
  f.save_ok(R"({"profile":"A","alignment":[1,2,3]})");
  fs::create_symlink(victim, f.folder / "store-link");
  // The rename puts a link at the store's own name, pointing at the victim file.
  fs::rename(f.folder / "store-link", f.file);  // the store's own name is a link now
  // The store is read through the link and found unreadable, so B is saved alone. The link itself
  // is replaced by a regular file, and the victim keeps its text.
  f.save_ok(R"({"profile":"B","alignment":[4]})");
  EXPECT_EQ(read_all(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(f.file));
  EXPECT_EQ(load_alignment_profiles(f.file).profiles.size(), 1u);  // "keep" was no store: B alone

  fs::remove(f.folder / "alignments.json.lock");
  // The planted lock link points at a file that does not exist. Opening the lock refuses to follow
  // the link, so the save fails with the system's error text and nothing is created at the target.
  fs::create_symlink(f.dir.path() / "lock-victim", f.folder / "alignments.json.lock");
  CommandReply refused = f.run("save_alignment", R"({"profile":"C","alignment":[]})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "write alignments " + f.file.string() + ": Too many levels of symbolic links");
  EXPECT_FALSE(fs::exists(f.dir.path() / "lock-victim"));
}

TEST(AlignmentStore, ASaveOverAnUnparsableStoreKeepsItUnderABackupName) {
  StoreFixture f;
  // The trailing commas make this hand-edited store unparsable, so its one profile is lost to the
  // next save.
  const std::string broken = "{\"profiles\":{\"Hand edited\":{\"offsetX\":1,},}}";
  f.dir.write("config/org.example.app/alignments.json", broken);
  f.save_ok(R"({"profile":"New","alignment":[5,6]})");
  auto store = load_alignment_profiles(f.file);
  ASSERT_EQ(store.profiles.size(), 1u);
  EXPECT_TRUE(store.profiles.contains("New"));
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(f.folder)) {
    if (entry.path().filename().string().starts_with("alignments.json.bad-")) backups.push_back(entry.path());
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_all(backups[0]), broken);
  // A readable store is updated in place and no backup is made.
  f.save_ok(R"({"profile":"Other","alignment":[]})");
  // This second save found a readable store, so no second backup was made.
  EXPECT_EQ(f.entries().size(), 3u);  // the store, its lock file and the one backup
}

}  // namespace
}  // namespace k7::app::test
