// The recogniser on CMU pocketsphinx 5prealpha (Debian 12): one ps_decoder_t per
// Recognizer, fed through ps_process_raw, with the engine's own voice activity detection
// telling where speech pauses.
//
// The engine reads its model files into memory of its own ("-mmap no"): with the files
// mapped, a truncated mixture-weights file makes the engine read past the end of the
// mapping and the process dies of SIGSEGV; read, the same file is a failed load.
#include "platform/recognizer/pocketsphinx_engine_log.h"
#include "platform/recognizer/pocketsphinx_model_files.h"
#include "platform/recognizer/pocketsphinx_words.h"
#include "platform/recognizer/recognizer.h"

#include <malloc.h>

#include <memory>
#include <utility>

#include <pocketsphinx.h>

namespace quorvel::platform {
namespace {

namespace ps = pocketsphinx;

constexpr const char* LOAD_FAILED = "On-device recognition could not load its model";
constexpr const char* DECODE_FAILED = "On-device recognition failed";

struct ConfigRelease {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
struct DecoderRelease {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};
using Config = std::unique_ptr<cmd_ln_t, ConfigRelease>;
using Decoder = std::unique_ptr<ps_decoder_t, DecoderRelease>;

const char* yes_no(bool on) {
    return on ? "yes" : "no";
}

[[nodiscard]] std::unexpected<Error> engine_failure(const char* message,
                                                    const ps::EngineErrors& errors) {
    if (auto reason = errors.reason()) {
        return fail(message, *reason);
    }
    return fail(message);
}

[[nodiscard]] Result<Config> decoder_config(const PocketsphinxFiles& files,
                                            PocketsphinxPasses passes) {
    ps::EngineErrors errors;
    Config config(cmd_ln_init(nullptr, ps_args(), TRUE,             //
                              "-hmm", files.acoustic_model.c_str(), //
                              "-lm", files.language_model.c_str(),  //
                              "-dict", files.dictionary.c_str(),    //
                              "-fwdflat", yes_no(passes.fwdflat),   //
                              "-bestpath", yes_no(passes.bestpath), //
                              "-mmap", "no", static_cast<const char*>(nullptr)));
    if (!config) {
        return engine_failure(LOAD_FAILED, errors);
    }
    ps_default_search_args(config.get());
    return config;
}

class PocketsphinxRecognizer final : public Recognizer {
public:
    explicit PocketsphinxRecognizer(Decoder decoder)
        : m_decoder(std::move(decoder)) {}

    ~PocketsphinxRecognizer() override {
        m_decoder.reset();
        // glibc keeps the freed model (about 100 MB in many blocks) for the process
        // otherwise; the next load would take new memory anyway.
        malloc_trim(0);
    }

    [[nodiscard]] Status start_utterance() override {
        ps::EngineErrors errors;
        if (m_in_utterance) {
            ps_end_utt(m_decoder.get());
            m_in_utterance = false;
        }
        if (ps_start_utt(m_decoder.get()) < 0) {
            return engine_failure(DECODE_FAILED, errors);
        }
        m_in_utterance = true;
        return {};
    }

    [[nodiscard]] Result<bool> feed(std::span<const std::int16_t> samples) override {
        if (!m_in_utterance) {
            return fail(DECODE_FAILED, "no utterance was started");
        }
        ps::EngineErrors errors;
        if (ps_process_raw(m_decoder.get(), samples.data(), samples.size(), FALSE, FALSE) < 0) {
            return engine_failure(DECODE_FAILED, errors);
        }
        return ps_get_in_speech(m_decoder.get()) != 0;
    }

    std::string partial() override { return m_in_utterance ? hypothesis() : std::string(); }

    [[nodiscard]] Result<std::string> end_utterance() override {
        if (!m_in_utterance) {
            return fail(DECODE_FAILED, "no utterance was started");
        }
        ps::EngineErrors errors;
        m_in_utterance = false;
        if (ps_end_utt(m_decoder.get()) < 0) {
            return engine_failure(DECODE_FAILED, errors);
        }
        return hypothesis();
    }

private:
    std::string hypothesis() {
        int32 score = 0;
        return ps::hypothesis_words(ps_get_hyp(m_decoder.get(), &score));
    }

    Decoder m_decoder;
    bool m_in_utterance = false;
};

[[nodiscard]] Result<std::unique_ptr<Recognizer>> load(const PocketsphinxFiles& files,
                                                       PocketsphinxPasses passes) {
    ps::route_engine_log();
    if (auto checked = ps::check_model_files(files); !checked) {
        return std::unexpected(checked.error());
    }
    auto config = decoder_config(files, passes);
    if (!config) {
        return std::unexpected(config.error());
    }
    ps::EngineErrors errors;
    // The decoder holds the settings of its own: ours go when this function returns.
    Decoder decoder(ps::init_decoder(config->get()));
    if (!decoder) {
        return engine_failure(LOAD_FAILED, errors);
    }
    return std::make_unique<PocketsphinxRecognizer>(std::move(decoder));
}

} // namespace

RecognizerModel pocketsphinx_en_us(PocketsphinxFiles files, PocketsphinxPasses passes) {
    return RecognizerModel{POCKETSPHINX_EN_US_NAME, [files = std::move(files), passes] {
                               return load(files, passes);
                           }};
}

} // namespace quorvel::platform
