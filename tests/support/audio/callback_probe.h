// A host that runs a probe around every call of an input stream's data callback, so a test
// or a benchmark can look at what the callback of the code under test does on the audio
// library's thread (its time, what it allocates or locks) and at nothing of the backend's
// own work around it. Wraps any host; tests hand it the fake one.
//
// Threads: before() and after() run on the stream's callback thread, one call at a time
// for one stream, right before and right after the wrapped callback. The probe is shared
// by every stream built through the host and must outlive them.
#pragma once

#include "platform/audio/audio.h"

#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel::test {

class CallbackProbe {
public:
    virtual ~CallbackProbe() = default;
    virtual void before() = 0;
    virtual void after() = 0;
};

namespace probe_detail {

namespace audio = platform::audio;

class ProbedDevice final : public audio::Device {
public:
    ProbedDevice(std::unique_ptr<audio::Device> inner, std::shared_ptr<CallbackProbe> probe)
        : m_inner(std::move(inner))
        , m_probe(std::move(probe)) {}

    std::string name() const override { return m_inner->name(); }
    Result<audio::StreamConfig> default_input_config() override {
        return m_inner->default_input_config();
    }
    Result<audio::StreamConfig> default_output_config() override {
        return m_inner->default_output_config();
    }
    Result<std::unique_ptr<audio::Stream>> build_input_stream(const audio::StreamConfig& config,
                                                              audio::InputDataCallback data,
                                                              audio::ErrorCallback error) override {
        auto probed = std::visit(
            [probe = m_probe.get()](auto&& fn) -> audio::InputDataCallback {
                using Fn = std::decay_t<decltype(fn)>;
                return Fn([probe, fn = std::move(fn)](auto samples) {
                    probe->before();
                    fn(samples);
                    probe->after();
                });
            },
            std::move(data));
        return m_inner->build_input_stream(config, std::move(probed), std::move(error));
    }
    Result<std::unique_ptr<audio::Stream>>
    build_output_stream(const audio::StreamConfig& config, audio::OutputDataCallback data,
                        audio::ErrorCallback error) override {
        return m_inner->build_output_stream(config, std::move(data), std::move(error));
    }

private:
    std::unique_ptr<audio::Device> m_inner;
    std::shared_ptr<CallbackProbe> m_probe;
};

} // namespace probe_detail

class ProbedHost final : public platform::audio::Host {
public:
    ProbedHost(std::shared_ptr<platform::audio::Host> inner, std::shared_ptr<CallbackProbe> probe)
        : m_inner(std::move(inner))
        , m_probe(std::move(probe)) {}

    std::unique_ptr<platform::audio::Device> default_input_device() override {
        auto device = m_inner->default_input_device();
        if (!device) {
            return nullptr;
        }
        return std::make_unique<probe_detail::ProbedDevice>(std::move(device), m_probe);
    }
    std::unique_ptr<platform::audio::Device> default_output_device() override {
        return m_inner->default_output_device();
    }

private:
    std::shared_ptr<platform::audio::Host> m_inner;
    std::shared_ptr<CallbackProbe> m_probe;
};

} // namespace quorvel::test
