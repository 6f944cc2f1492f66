// "plugin:updater|check" and "plugin:updater|download_and_install": the release manifest at
// the packaged endpoint, then the offered file downloaded with progress events (both over
// https only), verified against the packaged minisign key (the signed trusted comment must
// name this platform's program file of the offered version) and only then put in place of
// the program file in one rename.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/plugins.hpp"
#include "framework/plugins/plugin_args.hpp"
#include "framework/update/http_get.hpp"
#include "framework/update/minisign.hpp"
#include "framework/update/program_file.hpp"
#include "framework/update/release_manifest.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_app_lib {

namespace {

constexpr std::string_view kProgressEvent = "nuvrel://updater-progress";
constexpr std::size_t kManifestLimit = 1024 * 1024;
constexpr std::size_t kDownloadLimit = 512u * 1024u * 1024u;

// Runs `job` on the blocking pool (network and file work) without holding a runtime thread.
nuvrel_core::runtime::Task<void> blocking(std::function<void()> job) {
    co_await nuvrel_core::runtime::spawn_blocking(std::move(job));
}

void on_blocking_pool(const Executor& executor, std::function<void()> job) {
    nuvrel_core::runtime::spawn(executor, blocking(std::move(job)));
}

struct UpdaterSettings {
    std::string endpoint;
    std::string pubkey;
    // A build whose endpoint is plain http on loopback (the end-to-end test's) may fetch
    // from there; every other build fetches over https only.
    bool allow_loopback_http = false;
};

std::optional<UpdaterSettings> settings_of(const App& app) {
    const JsonValue* updater = app.context().plugins.get("updater");
    if (!updater) return std::nullopt;
    const JsonValue* endpoints = updater->get("endpoints");
    const JsonValue* first = endpoints ? endpoints->get(std::size_t{0}) : nullptr;
    const JsonValue* pubkey = updater->get("pubkey");
    if (!first || !first->is_string() || !pubkey || !pubkey->is_string()) return std::nullopt;
    const std::string& endpoint = *first->as_string();
    return UpdaterSettings{endpoint, *pubkey->as_string(), is_loopback_http(endpoint)};
}

// The release the last check offered; an install takes only that one.
struct HeldRelease {
    std::mutex mutex;
    std::optional<Release> release;
};

void check(PageCall call, const std::shared_ptr<HeldRelease>& held) {
    auto settings = settings_of(*call.app);
    if (!settings) {
        call.reply.reject("업데이트 설정이 없습니다");
        return;
    }
    // Without a usable key no download could ever be accepted: nothing is asked of the network.
    if (auto key = minisign::parse_public_key(settings->pubkey); !key) {
        call.reply.reject("업데이트 공개 키가 설정되지 않았습니다");
        return;
    }
    SemVer current = call.app->context().semver;
    // The blocking pool takes copyable jobs; the responder is shared into it.
    auto reply = std::make_shared<Responder>(std::move(call.reply));
    on_blocking_pool(call.app->executor(), [reply, settings = *settings, current, held] {
        auto manifest = http_get(
            settings.endpoint,
            {.max_bytes = kManifestLimit, .allow_loopback_http = settings.allow_loopback_http});
        if (!manifest) {
            reply->reject(manifest.error());
            return;
        }
        auto release = newer_release(*manifest, current, update_platform());
        if (!release) {
            reply->reject(release.error());
            return;
        }
        std::optional<Release> offered = std::move(*release);
        JsonValue answer;
        if (offered) {
            answer = JsonValue::object({{"version", JsonValue(offered->version)}});
            if (offered->notes) answer["body"] = JsonValue(*offered->notes);
            if (offered->pub_date) answer["date"] = JsonValue(*offered->pub_date);
        }
        {
            std::lock_guard lock(held->mutex);
            held->release = std::move(offered);
        }
        reply->resolve(std::move(answer));
    });
}

void download_and_install(PageCall call, const std::shared_ptr<HeldRelease>& held) {
    auto version = plugin_args::required_text(call.args, "version", "download_and_install");
    if (!version) {
        call.reply.reject(version.error());
        return;
    }
    auto settings = settings_of(*call.app);
    if (!settings) {
        call.reply.reject("업데이트 설정이 없습니다");
        return;
    }
    std::optional<Release> release;
    {
        std::lock_guard lock(held->mutex);
        if (held->release && held->release->version == *version) release = held->release;
    }
    if (!release) {
        call.reply.reject("확인된 업데이트가 없습니다: " + *version);
        return;
    }
    App* app = call.app;
    auto reply = std::make_shared<Responder>(std::move(call.reply));
    on_blocking_pool(
        call.app->executor(), [reply, app, settings = *settings, release = std::move(*release)] {
            auto key = minisign::parse_public_key(settings.pubkey);
            auto sig = minisign::parse_signature(release.signature);
            if (!key || !sig) {
                reply->reject(!key ? key.error() : sig.error());
                return;
            }
            auto progress = [app](JsonValue payload) { (void)app->emit(kProgressEvent, payload); };
            HttpGetOptions options{.max_bytes = kDownloadLimit,
                                   .timeout = std::chrono::seconds(600),
                                   .allow_loopback_http = settings.allow_loopback_http};
            options.on_start = [&](std::optional<std::uint64_t> length) {
                JsonValue data = JsonValue::object();
                if (length) data["contentLength"] = JsonValue(*length);
                progress(JsonValue::object({{"data", data}, {"event", JsonValue("Started")}}));
            };
            options.on_chunk = [&](std::size_t n) {
                progress(JsonValue::object(
                    {{"data", JsonValue::object({{"chunkLength", JsonValue(std::uint64_t{n})}})},
                     {"event", JsonValue("Progress")}}));
            };
            auto bytes = http_get(release.url, options);
            if (!bytes) {
                reply->reject(bytes.error());
                return;
            }
            progress(JsonValue::object({{"event", JsonValue("Finished")}}));
            // Nothing is replaced unless the file and its trusted comment verify.
            if (auto ok = minisign::verify(*key, *sig, *bytes, release.version,
                                           release_file_name(release.version));
                !ok) {
                reply->reject(ok.error());
                return;
            }
            auto injected = app->state<UpdateInstallTarget>();
            auto target = injected ? nuvrel_core::json::Result<std::filesystem::path, std::string>(
                                         injected->program)
                                   : running_program_file();
            if (!target) {
                reply->reject(target.error());
                return;
            }
            if (auto done = replace_program_file(*target, *bytes); !done) {
                reply->reject(done.error());
                return;
            }
            reply->resolve(JsonValue());
        });
}

}  // namespace

Plugin updater_plugin() {
    auto held = std::make_shared<HeldRelease>();
    Plugin plugin{"updater", {}, {}};
    plugin.commands.push_back({"check", [held](PageCall call) { check(std::move(call), held); }});
    plugin.commands.push_back({"download_and_install", [held](PageCall call) {
                                   download_and_install(std::move(call), held);
                               }});
    return plugin;
}

}  // namespace nuvrel_app_lib
