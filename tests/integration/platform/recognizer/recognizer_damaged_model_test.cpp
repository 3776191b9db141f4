// The pocketsphinx backend on a model that is not whole: a copy of Debian's model made of
// links to its files, with one file missing or replaced by a damaged one. Each load fails
// with its message and cause, the engine writes nothing to standard error, and the process
// goes on to load the whole model and decode with it.
//
// The engine gives up some damaged files with a fatal error, and the memory it took by
// then stays taken: LeakSanitizer is told about this program's engine allocations.
#include "platform/recognizer/recognizer.h"
#include "tests/integration/platform/recognizer/stderr_capture.h"
#include "tests/support/common/files.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/recognizer/session_decode.h"
#include "tests/support/recognizer/speech_clips.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpocketsphinx.so\nleak:libsphinxbase.so\n";
}

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

const PocketsphinxFiles DEBIAN_MODEL;
const std::string NEEDS_PACKAGE = "On-device recognition needs the package pocketsphinx-en-us";
const std::string COULD_NOT_LOAD = "On-device recognition could not load its model";

class DamagedModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path acoustic = dir.path() / "en-us";
        fs::create_directories(acoustic);
        for (const auto& entry : fs::directory_iterator(DEBIAN_MODEL.acoustic_model)) {
            fs::create_symlink(entry.path(), acoustic / entry.path().filename());
        }
        files.acoustic_model = acoustic.string();
        files.language_model = (dir.path() / "en-us.lm.bin").string();
        files.dictionary = (dir.path() / "cmudict-en-us.dict").string();
        fs::create_symlink(DEBIAN_MODEL.language_model, files.language_model);
        fs::create_symlink(DEBIAN_MODEL.dictionary, files.dictionary);
    }

    // The file of the model copy that stands for `name` ("lm", "dict" or a file of the
    // acoustic model folder).
    [[nodiscard]] fs::path file(const std::string& name) const {
        if (name == "lm") {
            return files.language_model;
        }
        if (name == "dict") {
            return files.dictionary;
        }
        return fs::path(files.acoustic_model) / name;
    }

    test::TempDir dir{"quorvel-model"};
    PocketsphinxFiles files;
};

TEST_F(DamagedModelTest, AMissingFileIsNamedWithThePackageThatBringsItBack) {
    test::StderrCapture engine_output;
    for (const char* name : {"mdef", "means", "variances", "transition_matrices", "feat.params",
                             "sendump", "lm", "dict"}) {
        SCOPED_TRACE(name);
        const fs::path missing = file(name);
        const fs::path aside = missing.string() + ".aside";
        fs::rename(missing, aside);
        auto loaded = pocketsphinx_en_us(files).load();
        fs::rename(aside, missing);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, NEEDS_PACKAGE);
        EXPECT_EQ(loaded.error().cause,
                  "cannot read " + missing.string() + ": No such file or directory");
    }
    EXPECT_EQ(engine_output.finish(), "");
}

struct Damage {
    const char* file;
    // The file's first bytes only, or (when none) the text in its place.
    std::size_t kept_bytes;
    const char* text;
    const char* reason; // a part of the cause, in the engine's words
};

const Damage DAMAGES[] = {
    // The engine ends the process on these (a fatal error)...
    {"mdef", 0, "garbage line\ngarbage line\n", "Version error"},
    {"means", 0, "garbage line\ngarbage line\n", "Missing *end_comment*"},
    {"transition_matrices", 100, "", "Failed to read transition matrix"},
    {"sendump", 1000, "", "from sendump"},
    // ...and returns from these. (Not a truncated language model: the engine reads past
    // the end of its buffer for one, which AddressSanitizer stops.)
    {"feat.params", 0, "garbage\n", "Number of streams does not match"},
    {"lm", 0, "\n", "is not a dump file"},
};

// One test for the whole table: the load of the whole model at its end must come after
// every damaged one in the same process.
TEST_F(DamagedModelTest, EachDamagedFileFailsTheLoadWithTheEnginesReasonAndTheProcessGoesOn) {
    test::StderrCapture engine_output;
    for (const Damage& damage : DAMAGES) {
        SCOPED_TRACE(std::string(damage.file) + " for " + damage.reason);
        const fs::path damaged = file(damage.file);
        const fs::path original = fs::read_symlink(damaged);
        fs::remove(damaged);
        if (damage.kept_bytes > 0) {
            std::ifstream in(original, std::ios::binary);
            std::string bytes(damage.kept_bytes, '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            test::write_file(damaged, bytes);
        } else {
            test::write_file(damaged, damage.text);
        }
        auto loaded = pocketsphinx_en_us(files).load();
        fs::remove(damaged);
        fs::create_symlink(original, damaged);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, COULD_NOT_LOAD);
        ASSERT_TRUE(loaded.error().cause);
        EXPECT_NE(loaded.error().cause->find(damage.reason), std::string::npos)
            << *loaded.error().cause;
    }

    auto loaded = pocketsphinx_en_us(files).load();
    ASSERT_TRUE(loaded) << loaded.error().text();
    auto sentences = test::decode_as_session(**loaded, test::goforward_clip().samples);
    ASSERT_TRUE(sentences) << sentences.error().text();
    EXPECT_EQ(*sentences, std::vector<std::string>{"go forward ten meters"});
    loaded->reset();
    EXPECT_EQ(engine_output.finish(), "");
}

} // namespace
} // namespace quorvel::platform
