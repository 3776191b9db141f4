#include "src/program/env_file.h"

#include "tests/support/common/temp_home_test.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::write_file;

TEST(EnvText, ReadsTheCommonSyntax) {
    struct Case {
        const char* text;
        EnvEntries expected;
    };
    const Case cases[] = {
        {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
        {"# comment\n\n   \nexport C=3\r\n", {{"C", "3"}}},
        {"D=value # comment\nE=a#b\n", {{"D", "value"}, {"E", "a#b"}}},
        {"F='lit $X \\n # not a comment'\n", {{"F", "lit $X \\n # not a comment"}}},
        {"G=\"a\\nb\\\"c\\\\d\\$e\" # c\n", {{"G", "a\nb\"c\\d$e"}}},
        {"H=\"two\nlines\"\nI=", {{"H", "two\nlines"}, {"I", ""}}},
        {"J=''\nK=\"\"\n", {{"J", ""}, {"K", ""}}},
        {"dotted.name_1=x", {{"dotted.name_1", "x"}}},
        {"exported=1\nexport=2\n", {{"exported", "1"}, {"export", "2"}}},
        // Reading stops at the first malformed line; what came before still counts.
        {"L=1\nnot an entry\nM=2\n", {{"L", "1"}}},
        {"N='unterminated\nO=2\n", {}},
        {"P=\"x\" trailing\nQ=1\n", {}},
        {"=nothing\n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_env_text(c.text), c.expected) << c.text;
    }
}

class EnvFileTest : public test::TempDirTest {
protected:
    void TearDown() override {
        for (const char* name : {"QV_TEST_SET", "QV_TEST_NEW", "QV_TEST_NEAR", "QV_TEST_FAR"}) {
            ::unsetenv(name);
        }
        TempDirTest::TearDown();
    }
    static std::string env(const char* name) {
        const char* v = std::getenv(name);
        return v ? v : "<unset>";
    }
};

TEST_F(EnvFileTest, FileTwoFoldersUpSetsOnlyWhatIsUnset) {
    write_file(dir() / "a" / ".env", "QV_TEST_SET=from-file\nQV_TEST_NEW=new value\n");
    fs::create_directories(dir() / "a" / "b" / "c");
    ::setenv("QV_TEST_SET", "already", 1);
    load_env_file(dir() / "a" / "b" / "c");
    EXPECT_EQ(env("QV_TEST_SET"), "already");
    EXPECT_EQ(env("QV_TEST_NEW"), "new value");
}

TEST_F(EnvFileTest, NearestFileWinsAndFoldersNamedEnvAreSkipped) {
    write_file(dir() / ".env", "QV_TEST_FAR=far\nQV_TEST_NEAR=far\n");
    write_file(dir() / "a" / ".env", "QV_TEST_NEAR=near\n");
    fs::create_directories(dir() / "a" / "b" / ".env"); // a folder, not a file
    load_env_file(dir() / "a" / "b");
    EXPECT_EQ(env("QV_TEST_NEAR"), "near");
    EXPECT_EQ(env("QV_TEST_FAR"), "<unset>");
}

TEST_F(EnvFileTest, NoFileAndBadFileAreIgnored) {
    load_env_file(dir() / "does" / "not" / "exist");
    write_file(dir() / ".env", std::string("\xFF\xFE garbage =\n"));
    load_env_file(dir());
    EXPECT_EQ(env("QV_TEST_NEW"), "<unset>");
}

} // namespace
} // namespace quorvel
