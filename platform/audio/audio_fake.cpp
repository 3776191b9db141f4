#include "platform/audio/audio_fake.h"

#include <atomic>
#include <thread>

namespace quorvel::platform::audio {
namespace {

using Clock = std::chrono::steady_clock;

void pace(Clock::time_point start, std::size_t frames_done, std::uint32_t rate, double speed) {
    if (speed <= 0.0 || rate == 0) {
        return;
    }
    auto seconds = static_cast<double>(frames_done) / rate / speed;
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds)));
}

// Runs `body` on a thread of its own once play() is called; stops and joins on drop.
class FakeStream final : public Stream {
public:
    using Body = std::function<void(std::stop_token)>;
    FakeStream(std::shared_ptr<FakeHost> host, std::optional<std::string> start_error, Body body,
               bool output)
        : m_host(std::move(host))
        , m_start_error(std::move(start_error))
        , m_body(std::move(body))
        , m_output(output)
        , m_opened(Clock::now()) {
        m_host->note([](FakeHost::Observed& o) { ++o.open_streams; });
    }
    ~FakeStream() override {
        if (m_thread.joinable()) {
            m_thread.request_stop();
            m_thread.join();
        }
        auto lifetime = Clock::now() - m_opened;
        bool output = m_output;
        m_host->note([&](FakeHost::Observed& o) {
            --o.open_streams;
            if (output) {
                o.output_stream_lifetimes.push_back(lifetime);
            }
        });
    }

    Status play() override {
        if (m_start_error) {
            return fail(*m_start_error);
        }
        if (!m_thread.joinable()) {
            m_thread = std::jthread(m_body);
        }
        return {};
    }

private:
    std::shared_ptr<FakeHost> m_host;
    std::optional<std::string> m_start_error;
    Body m_body;
    bool m_output;
    Clock::time_point m_opened;
    std::jthread m_thread;
};

template <typename T>
void run_input(FakeHost& host, const FakeInputPlan& plan, const InputFn<T>& data,
               const ErrorCallback& error, std::stop_token stop) {
    const auto& samples = std::get<std::vector<T>>(plan.samples);
    const std::size_t channels = std::max<std::size_t>(1, plan.config.channels);
    const std::size_t total_frames = samples.size() / channels;
    const std::size_t per_buffer = std::max<std::size_t>(1, plan.frames_per_buffer);
    auto start = Clock::now();
    std::size_t frames_done = 0;
    std::size_t index = 0;
    std::size_t position = 0;
    bool played_once = false;
    while (!stop.stop_requested() && total_frames > 0) {
        std::size_t frames = std::min(per_buffer, total_frames - position);
        data(std::span<const T>(samples.data() + position * channels, frames * channels));
        if (plan.error_after_buffer && *plan.error_after_buffer == index && error) {
            error(plan.error_text);
        }
        ++index;
        position += frames;
        frames_done += frames;
        bool finished = position == total_frames;
        bool first_time = finished && !played_once;
        played_once = played_once || finished;
        host.note([&](FakeHost::Observed& o) {
            ++o.input_buffers_delivered;
            o.input_plans_finished += first_time ? 1 : 0;
        });
        if (finished) {
            if (!plan.loop) {
                break;
            }
            position = 0;
        }
        pace(start, frames_done, plan.config.sample_rate, plan.speed);
    }
    if (total_frames == 0) {
        host.note([](FakeHost::Observed& o) { ++o.input_plans_finished; });
    }
    // A microphone that has nothing more to say stays open and silent until dropped.
    std::mutex idle;
    std::condition_variable_any wake;
    std::unique_lock lock(idle);
    wake.wait(lock, stop, [] { return false; });
}

template <typename T>
void run_output(FakeHost& host, const FakeOutputPlan& plan, StreamConfig config,
                const OutputFn<T>& data, const ErrorCallback& error, std::stop_token stop) {
    const std::size_t channels = std::max<std::size_t>(1, config.channels);
    const std::size_t per_buffer = std::max<std::size_t>(1, plan.frames_per_buffer);
    std::vector<T> buffer(per_buffer * channels);
    auto start = Clock::now();
    std::size_t frames_done = 0;
    for (std::size_t index = 0; frames_done < plan.frames_before_stop || !stop.stop_requested();
         ++index) {
        std::fill(buffer.begin(), buffer.end(), T{});
        data(std::span<T>(buffer));
        if (plan.error_after_buffer && *plan.error_after_buffer == index && error) {
            error(plan.error_text);
        }
        host.note([&](FakeHost::Observed& o) {
            if constexpr (std::is_same_v<T, float>) {
                o.output_f32.insert(o.output_f32.end(), buffer.begin(), buffer.end());
            } else if constexpr (std::is_same_v<T, std::int16_t>) {
                o.output_i16.insert(o.output_i16.end(), buffer.begin(), buffer.end());
            }
        });
        frames_done += per_buffer;
        // Unpaced output would fill memory while the caller sleeps: keep a floor.
        pace(start, frames_done, config.sample_rate, plan.speed > 0.0 ? plan.speed : 20.0);
    }
}

class FakeDevice final : public Device {
public:
    FakeDevice(std::shared_ptr<FakeHost> host, std::string name)
        : m_host(std::move(host))
        , m_name(std::move(name)) {}

    std::string name() const override { return m_name; }

    Result<StreamConfig> default_input_config() override {
        const auto& plan = m_host->input_plan();
        if (plan.config_error) {
            return fail(*plan.config_error);
        }
        return plan.config;
    }
    Result<StreamConfig> default_output_config() override {
        const auto& plan = m_host->output_plan();
        if (plan.config_error) {
            return fail(*plan.config_error);
        }
        return plan.config;
    }

    Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config,
                                                       InputDataCallback data,
                                                       ErrorCallback error) override {
        const auto& plan = m_host->input_plan();
        StreamConfig built = config;
        built.format = format_of(data);
        m_host->note([&](FakeHost::Observed& o) { o.input_streams_built.push_back(built); });
        if (plan.build_error) {
            return fail(*plan.build_error);
        }
        if (data.index() != plan.samples.index()) {
            return fail("fake microphone holds samples of another type");
        }
        FakeHost& host = *m_host;
        auto body = std::visit(
            [&](auto&& fn) -> FakeStream::Body {
                return [&host, &plan, fn = std::move(fn),
                        error = std::move(error)](std::stop_token stop) {
                    run_input(host, plan, fn, error, stop);
                };
            },
            std::move(data));
        return std::make_unique<FakeStream>(m_host, plan.start_error, std::move(body), false);
    }

    Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config,
                                                        OutputDataCallback data,
                                                        ErrorCallback error) override {
        const auto& plan = m_host->output_plan();
        if (plan.open_delay.count() > 0) {
            std::this_thread::sleep_for(plan.open_delay);
        }
        StreamConfig built = config;
        built.format = format_of(data);
        m_host->note([&](FakeHost::Observed& o) { o.output_streams_built.push_back(built); });
        if (plan.build_error) {
            return fail(*plan.build_error);
        }
        FakeHost& host = *m_host;
        auto body = std::visit(
            [&](auto&& fn) -> FakeStream::Body {
                return [&host, &plan, config, fn = std::move(fn),
                        error = std::move(error)](std::stop_token stop) {
                    run_output(host, plan, config, fn, error, stop);
                };
            },
            std::move(data));
        return std::make_unique<FakeStream>(m_host, plan.start_error, std::move(body), true);
    }

private:
    std::shared_ptr<FakeHost> m_host; // streams keep it too: they may outlive the caller's
    std::string m_name;
};

} // namespace

FakeHost::FakeHost(FakeInputPlan input, FakeOutputPlan output)
    : m_input(std::move(input))
    , m_output(std::move(output)) {}

void FakeHost::hold_devices() {
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void FakeHost::release_devices() {
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
    }
    m_changed.notify_all();
}

void FakeHost::wait_while_held() const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_held; });
}

std::unique_ptr<Device> FakeHost::default_input_device() {
    wait_while_held();
    if (!m_input.present) {
        return nullptr;
    }
    return std::make_unique<FakeDevice>(shared_from_this(), "fake microphone");
}

std::unique_ptr<Device> FakeHost::default_output_device() {
    wait_while_held();
    if (!m_output.present) {
        return nullptr;
    }
    return std::make_unique<FakeDevice>(shared_from_this(), "fake speaker");
}

FakeHost::Observed FakeHost::observed() const {
    std::lock_guard lock(m_mutex);
    return m_observed;
}

bool FakeHost::wait_input_finished(std::chrono::milliseconds limit, std::size_t streams) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit,
                              [&] { return m_observed.input_plans_finished >= streams; });
}

bool FakeHost::wait_streams_closed(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_observed.open_streams == 0; });
}

void FakeHost::note(const std::function<void(Observed&)>& change) {
    {
        std::lock_guard lock(m_mutex);
        change(m_observed);
    }
    m_changed.notify_all();
}

} // namespace quorvel::platform::audio
