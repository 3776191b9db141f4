// The check of a pocketsphinx model's files before the engine reads them, on a folder of
// the test's own: each file the engine cannot do without, missing or unreadable, fails
// with the package's message and a cause naming that file; the mixture weights may be
// either of their two forms; the noise dictionary may be missing.
#include "platform/recognizer/pocketsphinx_model_files.h"
#include "tests/support/common/files.h"
#include "tests/support/common/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::platform::pocketsphinx {
namespace {

namespace fs = std::filesystem;

const std::string NEEDS_PACKAGE = "On-device recognition needs the package pocketsphinx-en-us";

class ModelFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.acoustic_model = (dir.path() / "en-us").string();
        files.language_model = (dir.path() / "en-us.lm.bin").string();
        files.dictionary = (dir.path() / "cmudict-en-us.dict").string();
        for (const char* name : {"mdef", "means", "variances", "transition_matrices", "feat.params",
                                 "noisedict", "sendump"}) {
            test::write_file(fs::path(files.acoustic_model) / name, "x");
        }
        test::write_file(files.language_model, "x");
        test::write_file(files.dictionary, "x");
    }

    [[nodiscard]] fs::path in_model(const std::string& name) const {
        return fs::path(files.acoustic_model) / name;
    }

    test::TempDir dir{"quorvel-model"};
    PocketsphinxFiles files;
};

TEST_F(ModelFilesTest, AWholeModelPasses) {
    EXPECT_TRUE(check_model_files(files));
}

TEST_F(ModelFilesTest, EachMissingFileIsNamedWithTheSystemsReason) {
    std::vector<fs::path> needed;
    for (const char* name :
         {"mdef", "means", "variances", "transition_matrices", "feat.params", "sendump"}) {
        needed.push_back(in_model(name));
    }
    needed.emplace_back(files.language_model);
    needed.emplace_back(files.dictionary);
    for (const fs::path& path : needed) {
        SCOPED_TRACE(path.string());
        const fs::path aside = path.string() + ".aside";
        fs::rename(path, aside);
        const Status checked = check_model_files(files);
        fs::rename(aside, path);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, NEEDS_PACKAGE);
        EXPECT_EQ(checked.error().cause,
                  "cannot read " + path.string() + ": No such file or directory");
    }
}

TEST_F(ModelFilesTest, AFolderInPlaceOfAFileIsNamed) {
    fs::remove(files.dictionary);
    fs::create_directory(files.dictionary);
    const Status checked = check_model_files(files);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().cause, "cannot read " + files.dictionary + ": Is a directory");
}

TEST_F(ModelFilesTest, AFileInPlaceOfTheModelFolderIsNamed) {
    fs::remove_all(files.acoustic_model);
    test::write_file(files.acoustic_model, "x");
    const Status checked = check_model_files(files);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().cause,
              "cannot read " + in_model("mdef").string() + ": Not a directory");
}

TEST_F(ModelFilesTest, PlainMixtureWeightsStandInForCompressedOnes) {
    fs::rename(in_model("sendump"), in_model("mixture_weights"));
    EXPECT_TRUE(check_model_files(files));
}

TEST_F(ModelFilesTest, TheNoiseDictionaryMayBeMissing) {
    fs::remove(in_model("noisedict"));
    EXPECT_TRUE(check_model_files(files));
}

} // namespace
} // namespace quorvel::platform::pocketsphinx
