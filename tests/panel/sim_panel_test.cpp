// The toolbar panel package: the compiled panel file byte by byte, the package's files, and
// install and uninstall on temporary Community folders found through UserCfg.opt files.
#include "acars/panel/sim_panel.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "acars/common/files.hpp"
#include "acars/common/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace acars::panel::sim_panel {
namespace {

namespace fs = std::filesystem;

std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b.at(at + i));
  return v;
}

std::string hex(std::string_view bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

TEST(PanelFile, MaskBeginsAsTheFormatSays) {
  const std::vector<int> want{42, 7, 43, 49, 50, 92, 99, 142, 191, 241, 82, 181};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(detail::mask_byte(i), want[i]) << i;
}

TEST(PanelFile, HeaderCountAndPropertyTable) {
  const std::string b = spb();
  ASSERT_EQ(b.size(), 682u);
  EXPECT_EQ(hex(b.substr(0, 26)),
            "aceb1400000001000000000000000002000001000000000000"
            "00");
  EXPECT_EQ(u32_at(b, 26), 18u);
  EXPECT_EQ(b.substr(30, 20), std::string(20, '\0'));
  struct Row {
    std::string guid_bytes;
    std::int32_t kind;
  };
  // The identifiers in the GUID byte layout: the first three groups reversed.
  const std::vector<Row> table{
      {"7bd76fee bb14 7c49 ae590ccdd90eaa68", -1}, {"5e89acbd d05e 0d48 8d09c4085785c2ff", -1},
      {"209482e0 a24f b54c 82b2f18b6d0f9256", 8},  {"bafe14e7 cabd 184d 865fee991266d625", -1},
      {"29cef350 adab a54f 83a2e6f24df78991", -1}, {"c57fa5d3 ffde c94e b84fdc9b29018ab4", -1},
      {"a222fa5a 9abe de4b 886da1a072879fda", -1}, {"5f7db568 13f5 d14b b321615d0acf8d47", -1},
      {"547fce57 e6bb 6f44 bff865ce02b53009", 4},  {"bcb73aba e28f 6b4d 972931831d4252df", 4},
      {"3e4dcef0 3682 b248 a5b7559bec77810a", 4},  {"d8b04232 5ba6 b146 9fcf9f4bdf367da6", 4},
      {"317ea32f 663d ee44 a95efcacc9aa93e5", 4},  {"e5e1e4e6 551b 8348 b1ff14895c73c2ee", 4},
      {"1f7f8344 8e01 e04b b4167aa70d2cfb4b", 4},  {"d93bc7fb c791 e845 94443bc75da6651d", -1},
      {"fe209e9d 40ee 8144 b975076f58e8e14c", 4},
  };
  ASSERT_EQ(table.size(), 17u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::string want = table[i].guid_bytes;
    std::erase(want, ' ');
    const std::size_t at = 50 + i * 20;
    EXPECT_EQ(hex(b.substr(at, 16)), want) << "property " << i + 1;
    EXPECT_EQ(static_cast<std::int32_t>(u32_at(b, at + 16)), table[i].kind) << "property " << i + 1;
  }
}

// The document read back through the property table: one line per record, texts unmasked.
struct Reader {
  const std::string& b;
  std::vector<std::string> lines;
  std::vector<int> kinds;

  void node(std::size_t at, std::size_t end, int depth) {
    while (at < end) {
      const int index = static_cast<int>(u32_at(b, at));
      ASSERT_GE(index, 1);
      ASSERT_LE(index, 17);
      const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
      const std::uint32_t value = u32_at(b, at + 4);
      // Nodes are 1, 5; texts 2, 4, 6, 7, 8, 16; the pair 3; the rest four bytes.
      if (index == 1 || index == 5) {
        lines.push_back(pad + "node " + std::to_string(index));
        const std::size_t body_end = at + 8 + value;
        ASSERT_LE(body_end, b.size());
        ASSERT_EQ(u32_at(b, body_end - 4), 0u) << "a node ends with a 0";
        node(at + 8, body_end - 4, depth + 1);
        at = body_end;
      } else if (index == 2 || index == 4 || index == 6 || index == 7 || index == 8 ||
                 index == 16) {
        std::string text = b.substr(at + 8, value);
        for (std::size_t i = 0; i < text.size(); ++i)
          text[i] = static_cast<char>(static_cast<std::uint8_t>(text[i]) ^ detail::mask_byte(i));
        ASSERT_EQ(text.back(), '\0');
        text.pop_back();
        lines.push_back(pad + std::to_string(index) + " " + text);
        at += 8 + value;
      } else if (index == 3) {
        lines.push_back(pad + "3 " + std::to_string(value) + "," +
                        std::to_string(u32_at(b, at + 8)));
        at += 12;
      } else if (index >= 10 && index <= 15) {
        float f = 0;
        std::memcpy(&f, &value, sizeof f);
        lines.push_back(pad + std::to_string(index) + " " + std::to_string(static_cast<int>(f)) +
                        "f");
        at += 8;
      } else {
        lines.push_back(pad + std::to_string(index) + " " + std::to_string(value));
        at += 8;
      }
    }
    ASSERT_EQ(at, end);
  }
};

TEST(PanelFile, DocumentHoldsThePanelsRecords) {
  const std::string b = spb();
  Reader r{b, {}, {}};
  r.node(390, b.size(), 0);
  const std::vector<std::string> want{
      "node 1",        "  2 InGamePanels",
      "  3 1,0",       "  4 norvane-acars-panel.spb",
      "  node 5",      "    6 PANEL_NORVANE_ACARS",
      "    7 Norvane", "    8 html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.html",
      "    9 3",       "    10 18f",
      "    11 22f",    "    12 22f",
      "    13 36f",    "    14 15f",
      "    15 2f",     "    16 ICON_TOOLBAR_NORVANE_ACARS",
      "    17 1",
  };
  EXPECT_EQ(r.lines, want);
  // "InGamePanels" with its closing zero: 13 bytes, the first the letter I masked by 42.
  EXPECT_EQ(u32_at(b, 398), 2u);
  EXPECT_EQ(u32_at(b, 402), 13u);
  EXPECT_EQ(static_cast<std::uint8_t>(b[406]), 'I' ^ 42);
}

std::map<std::string, std::string> as_map(const Package& p) {
  return std::map<std::string, std::string>(p.begin(), p.end());
}

TEST(PanelPackage, FilesInOrderWithThePortLayoutAndManifest) {
  const Package p = files(4242, 1700000000.5);
  std::vector<std::string> paths;
  for (const auto& f : p) paths.push_back(f.first);
  const std::vector<std::string> want{
      "html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.html",
      "html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.js",
      "html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.css",
      "html_ui/icons/toolbar/ICON_TOOLBAR_NORVANE_ACARS.svg",
      "html_ui/Textures/Menu/toolbar/ICON_TOOLBAR_NORVANE_ACARS.svg",
      "InGamePanels/norvane-acars-panel.spb",
      "layout.json",
      "manifest.json",
  };
  ASSERT_EQ(paths, want);
  for (const auto& [path, bytes] : p) {
    if (path.ends_with(".spb")) continue;
    for (unsigned char c : bytes) ASSERT_LT(c, 0x80) << path << " is ASCII";
  }

  auto m = as_map(p);
  const std::string& js = m["html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.js"];
  EXPECT_NE(js.find("var FEED_PORT = 4242;"), std::string::npos);
  EXPECT_EQ(js.find("39510"), std::string::npos);
  EXPECT_NE(as_map(files(0))["html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.js"].find(
                "var FEED_PORT = 39510;"),
            std::string::npos);
  EXPECT_EQ(m["html_ui/icons/toolbar/ICON_TOOLBAR_NORVANE_ACARS.svg"],
            m["html_ui/Textures/Menu/toolbar/ICON_TOOLBAR_NORVANE_ACARS.svg"]);
  EXPECT_NE(m["html_ui/icons/toolbar/ICON_TOOLBAR_NORVANE_ACARS.svg"].find(
                R"(width="64" height="64" viewBox="0 0 64 64")"),
            std::string::npos);

  const Json layout = parse_json(m["layout.json"]);
  const std::vector<std::string> order{
      "html_ui/icons/toolbar/ICON_TOOLBAR_NORVANE_ACARS.svg",
      "html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.css",
      "html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.html",
      "html_ui/InGamePanels/NorvaneAcars/NorvaneAcars.js",
      "html_ui/Textures/Menu/toolbar/ICON_TOOLBAR_NORVANE_ACARS.svg",
      "InGamePanels/norvane-acars-panel.spb",
  };
  ASSERT_EQ(layout["content"].size(), order.size());
  std::size_t total = m["layout.json"].size();
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Json& e = layout["content"][i];
    EXPECT_EQ(e["path"], order[i]);
    EXPECT_EQ(e["size"], m[order[i]].size());
    EXPECT_EQ(e["date"], 133444736005000000LL);
    total += m[order[i]].size();
  }
  EXPECT_NE(m["layout.json"].find("\n  \"content\": ["), std::string::npos) << "indented by 2";

  const Json manifest = parse_json(m["manifest.json"]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : manifest.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"dependencies", "content_type", "title", "manufacturer",
                                            "creator", "package_version", "minimum_game_version",
                                            "release_notes", "total_package_size"}));
  EXPECT_EQ(manifest["creator"], "Norvane");
  EXPECT_EQ(manifest["package_version"], "1.1.5");
  EXPECT_EQ(manifest["release_notes"],
            Json({{"neutral", Json({{"LastUpdate", ""}, {"OlderHistory", ""}})}}));
  const std::string size = manifest["total_package_size"];
  ASSERT_EQ(size.size(), 20u);
  EXPECT_EQ(std::stoull(size), total) << "the six files and layout.json, not the manifest";
}

TEST(PanelPackage, InstalledPackagesPathLine) {
  struct Case {
    std::string text;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases{
      {"InstalledPackagesPath \"D:\\MSFS\"\r\n", "D:\\MSFS"},
      {"Version 1\n  \tInstalledPackagesPath   \"/games/msfs\"\nInstalledPackagesPath \"/x\"",
       "/games/msfs"},
      {"InstalledPackagesPath\"/nope\"\n", std::nullopt},
      {"InstalledPackagesPath \"/a\" trailing\n", std::nullopt},
      {"# InstalledPackagesPath \"/b\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::installed_packages_path(c.text), c.path) << c.text;
}

// Two simulators' settings under a temporary LOCALAPPDATA and APPDATA.
struct Sims {
  test::TempDir dir;
  Environment env{{"LOCALAPPDATA", (dir.path() / "local").string()},
                  {"APPDATA", (dir.path() / "roaming").string()}};

  // Writes a settings file naming `packages` (made with a Community folder when asked).
  fs::path cfg(std::size_t which, const fs::path& packages, bool make_community = true,
               std::string_view before = "") {
    const fs::path file = user_cfgs(env).at(which);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        << before << "  InstalledPackagesPath \"" << packages.string() << "\"\r\n";
    if (make_community) fs::create_directories(packages / "Community");
    return packages / "Community";
  }
};

TEST(PanelPackage, CommunityFoldersFromTheSettingsFiles) {
  Sims s;
  EXPECT_TRUE(community_folders(s.env).empty());
  const fs::path store2020 = s.cfg(0, s.dir.path() / "store2020", true, "\xff\xfe bad bytes\n");
  s.cfg(1, s.dir.path() / "missing", false);
  const fs::path steam = s.cfg(2, s.dir.path() / "steam");
  s.cfg(3, s.dir.path() / "steam");
  EXPECT_EQ(community_folders(s.env), (std::vector<fs::path>{store2020, steam}));
  EXPECT_TRUE(community_folders({}).empty());
  EXPECT_EQ(user_cfgs({{"APPDATA", "/r"}}),
            (std::vector<fs::path>{"/r/Microsoft Flight Simulator/UserCfg.opt",
                                   "/r/Microsoft Flight Simulator 2024/UserCfg.opt"}));
}

void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string slurp(const fs::path& file) { return read_text(file); }

TEST(PanelPackage, InstallWritesWhereTheVersionDiffersAndLeavesOtherFiles) {
  Sims s;
  struct Case {
    std::string name;
    std::optional<std::string> manifest;
    bool written;
  };
  const std::vector<Case> cases{
      {"none", std::nullopt, true},
      {"older", R"({"creator": "Norvane", "package_version": "1.1.4"})", true},
      {"damaged", "{not json", true},
      {"current", R"({"creator": "Norvane", "package_version": "1.1.5"})", false},
  };
  std::vector<fs::path> folders;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path community = s.cfg(i, s.dir.path() / cases[i].name);
    folders.push_back(community);
    put(community / kPackage / "keep.txt", "the pilot's");
    put(community / kPackage / std::string(kPage), "old page");
    if (cases[i].manifest) put(community / kPackage / "manifest.json", *cases[i].manifest);
  }
  std::vector<std::string> logged;
  const auto problems = install(s.env, [&](const std::string& line) { logged.push_back(line); });
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(logged, std::vector<std::string>{std::string(kAddedLine)});
  const auto want = as_map(files(0));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path pkg = folders[i] / kPackage;
    EXPECT_EQ(slurp(pkg / "keep.txt"), "the pilot's") << cases[i].name;
    if (cases[i].written) {
      EXPECT_EQ(installed_version(folders[i]), "1.1.5") << cases[i].name;
      EXPECT_EQ(slurp(pkg / std::string(kPage)), want.at(std::string(kPage))) << cases[i].name;
      EXPECT_EQ(slurp(pkg / "InGamePanels/norvane-acars-panel.spb"), spb());
    } else {
      EXPECT_EQ(slurp(pkg / std::string(kPage)), "old page") << cases[i].name;
    }
  }
  logged.clear();
  EXPECT_TRUE(install(s.env, [&](const std::string& line) { logged.push_back(line); }).empty());
  EXPECT_TRUE(logged.empty()) << "nothing written, nothing logged";
}

TEST(PanelPackage, AFolderThatCannotBeWrittenIsAProblemAndKeepsNoManifest) {
  Sims s;
  const fs::path bad = s.cfg(0, s.dir.path() / "bad");
  const fs::path good = s.cfg(2, s.dir.path() / "good");
  // A folder where layout.json belongs: the write fails after the page files.
  fs::create_directories(bad / kPackage / "layout.json" / "x");
  int logged = 0;
  const auto problems = install(s.env, [&](const std::string&) { ++logged; });
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], bad.string() + ": is a folder");
  EXPECT_FALSE(fs::exists(bad / kPackage / "manifest.json"));
  EXPECT_TRUE(fs::exists(bad / kPackage / std::string(kPage)));
  EXPECT_EQ(installed_version(good), "1.1.5");
  EXPECT_EQ(logged, 1);
}

TEST(PanelPackage, UninstallRemovesOnlyPackagesThatNameTheProgram) {
  Sims s;
  const fs::path ours = s.cfg(0, s.dir.path() / "ours");
  ASSERT_TRUE(install(s.env, {}).empty());
  const fs::path other = s.cfg(1, s.dir.path() / "other");
  put(other / kPackage / "manifest.json", R"({"creator": "Someone else"})");
  const fs::path damaged = s.cfg(2, s.dir.path() / "damaged");
  put(damaged / kPackage / "manifest.json", "{\"creator\": \"Norvane\"");
  const fs::path none = s.cfg(3, s.dir.path() / "none");
  const Removed r = uninstall(s.env);
  EXPECT_EQ(r.removed, 1);
  EXPECT_TRUE(r.problems.empty());
  EXPECT_FALSE(fs::exists(ours / kPackage));
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(other / kPackage / "manifest.json"));
  EXPECT_TRUE(fs::exists(damaged / kPackage / "manifest.json"));
  EXPECT_TRUE(fs::exists(none));
  EXPECT_EQ(uninstall({}).removed, 0);
}

}  // namespace
}  // namespace acars::panel::sim_panel
