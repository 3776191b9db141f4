#include "platform/recognizer/pocketsphinx_model_files.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform::pocketsphinx {
namespace {

namespace fs = std::filesystem;

// What the acoustic model folder must hold; the mixture weights come in one of two forms.
// The noise dictionary is not among them: without it the engine loads with its own
// silence words.
constexpr const char* ACOUSTIC_MODEL_FILES[] = {"mdef", "means", "variances", "transition_matrices",
                                                "feat.params"};
constexpr const char* COMPRESSED_MIXTURE_WEIGHTS = "sendump";
constexpr const char* PLAIN_MIXTURE_WEIGHTS = "mixture_weights";

// Why `path` cannot be read as a file, or nothing when it can. A folder opens for reading
// but is no file the engine can read.
std::optional<std::string> unreadable(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::error_code(errno, std::generic_category()).message();
    }
    struct stat info {};
    const bool is_folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    if (is_folder) {
        return std::error_code(EISDIR, std::generic_category()).message();
    }
    return std::nullopt;
}

[[nodiscard]] std::unexpected<Error> missing(const fs::path& path, const std::string& reason) {
    return fail(std::string("On-device recognition needs the package ") +
                    POCKETSPHINX_EN_US_PACKAGE,
                "cannot read " + path.string() + ": " + reason);
}

[[nodiscard]] Status check_file(const fs::path& path) {
    if (auto reason = unreadable(path)) {
        return missing(path, *reason);
    }
    return {};
}

} // namespace

Status check_model_files(const PocketsphinxFiles& files) {
    const fs::path acoustic_model(files.acoustic_model);
    for (const char* name : ACOUSTIC_MODEL_FILES) {
        if (auto checked = check_file(acoustic_model / name); !checked) {
            return checked;
        }
    }
    const fs::path compressed = acoustic_model / COMPRESSED_MIXTURE_WEIGHTS;
    if (auto reason = unreadable(compressed)) {
        if (unreadable(acoustic_model / PLAIN_MIXTURE_WEIGHTS)) {
            return missing(compressed, *reason);
        }
    }
    if (auto checked = check_file(files.language_model); !checked) {
        return checked;
    }
    return check_file(files.dictionary);
}

} // namespace quorvel::platform::pocketsphinx
