// The Secret Service through libsecret. Each operation looks the service up,
// runs one synchronous call and releases everything it took. libsecret keeps one
// connection to the service for the process; after the keyring daemon restarts,
// that connection's session and bus name are gone and every call on it fails, so
// such a failure drops the connection and the call is made once more on a new one.
// A daemon that stops answering (hung, stopped) would hold each call for the bus's own
// timeout, twice with the retry: every operation, its retry included, ends by one deadline.
#include "app/secret_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace nuvrel_core::app {
namespace {

const SecretSchema* nuvrel_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "nuvrel";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "account";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = nullptr;
        return s;
    }();
    return &schema;
}

// Cancels its GCancellable once `limit` has passed, unless it ends first.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : limit_(limit), watcher_([this](const std::stop_token& stop) { watch(stop); }) {}
    ~Deadline() {
        watcher_.request_stop();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool passed() const { return passed_.load(); }
    std::chrono::milliseconds limit() const { return limit_; }

private:
    void watch(const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, limit_, [] { return false; });
        if (stop.stop_requested()) return;
        passed_.store(true);
        g_cancellable_cancel(cancellable_);
    }

    GCancellable* cancellable_ = g_cancellable_new();
    std::chrono::milliseconds limit_;
    std::atomic<bool> passed_{false};
    std::jthread watcher_;
};

std::string no_answer_text(std::chrono::milliseconds limit) {
    return fmt::format("keyring이 {}초 안에 응답하지 않았습니다",
                       std::chrono::ceil<std::chrono::seconds>(limit).count());
}

std::string take_message(GError* error, const Deadline& deadline) {
    const bool timed_out = deadline.passed() && error != nullptr &&
                           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string message = timed_out ? no_answer_text(deadline.limit())
                          : error != nullptr && error->message != nullptr ? error->message
                                                                          : "unknown error";
    if (error != nullptr) g_error_free(error);
    return message;
}

// A failure of the connection rather than an answer of the store: the daemon that held the
// session or the bus name left (a restart), or the bus itself went.
bool is_stale_connection(const GError* error) {
    if (error->domain == G_DBUS_ERROR) return true;
    return error->domain == G_IO_ERROR &&
           (error->code == G_IO_ERROR_DBUS_ERROR || error->code == G_IO_ERROR_CLOSED);
}

// Runs `call` (a libsecret call on `service` that reports through `error`); when it fails on a
// stale connection, once more on a new one, which then replaces `service`.
template <class Call>
auto call_with_reconnect(SecretService*& service, GCancellable* cancellable, GError** error,
                         const Call& call) {
    auto result = call(service, error);
    if (*error == nullptr || !is_stale_connection(*error)) return result;
    g_clear_error(error);
    secret_service_disconnect();
    SecretService* fresh = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, error);
    if (fresh == nullptr) return decltype(result){};
    g_object_unref(service);
    service = fresh;
    return call(service, error);
}

class LibsecretEntry final : public SecretEntry {
public:
    LibsecretEntry(SecretService* service, std::string account, std::unique_ptr<Deadline> deadline)
        : service_(service), account_(std::move(account)), deadline_(std::move(deadline)) {}
    ~LibsecretEntry() override { g_object_unref(service_); }
    LibsecretEntry(const LibsecretEntry&) = delete;
    LibsecretEntry& operator=(const LibsecretEntry&) = delete;

    Result<std::string, SecretFailure> get_password() override {
        GHashTable* attributes = make_attributes();
        GError* error = nullptr;
        SecretValue* value = call_with_reconnect(
            service_, cancellable(), &error, [&](SecretService* service, GError** e) {
                return secret_service_lookup_sync(service, nuvrel_schema(), attributes,
                                                  cancellable(), e);
            });
        g_hash_table_unref(attributes);
        if (error != nullptr)
            return unexpected(SecretFailure{false, take_message(error, *deadline_)});
        if (value == nullptr) return unexpected(SecretFailure{true, "No matching entry found"});
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes, length);
        secret_value_unref(value);
        return secret;
    }

    Result<void, SecretFailure> set_password(std::string_view secret) override {
        GHashTable* attributes = make_attributes();
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        std::string label = fmt::format("nuvrel {}", account_);
        GError* error = nullptr;
        gboolean ok = call_with_reconnect(
            service_, cancellable(), &error, [&](SecretService* service, GError** e) {
                return secret_service_store_sync(service, nuvrel_schema(), attributes,
                                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                 cancellable(), e);
            });
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        if (!ok) return unexpected(SecretFailure{false, take_message(error, *deadline_)});
        return {};
    }

    Result<void, SecretFailure> delete_password() override {
        GHashTable* attributes = make_attributes();
        GError* error = nullptr;
        gboolean removed = call_with_reconnect(
            service_, cancellable(), &error, [&](SecretService* service, GError** e) {
                return secret_service_clear_sync(service, nuvrel_schema(), attributes,
                                                 cancellable(), e);
            });
        g_hash_table_unref(attributes);
        if (error != nullptr)
            return unexpected(SecretFailure{false, take_message(error, *deadline_)});
        if (!removed) return unexpected(SecretFailure{true, "No matching entry found"});
        return {};
    }

private:
    GCancellable* cancellable() const { return deadline_->cancellable(); }

    GHashTable* make_attributes() const {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("account"),
                            const_cast<char*>(account_.c_str()));
        return attributes;
    }

    SecretService* service_;
    std::string account_;
    std::unique_ptr<Deadline> deadline_;  // from the opening to the end of the one operation
};

class LibsecretBackend final : public SecretBackend {
public:
    explicit LibsecretBackend(std::chrono::milliseconds answer_within)
        : answer_within_(answer_within) {}

    Result<std::unique_ptr<SecretEntry>, std::string> open_entry(
        std::string_view service, std::string_view account) override {
        (void)service;  // the schema name carries the service
        auto deadline = std::make_unique<Deadline>(answer_within_);
        GError* error = nullptr;
        SecretService* secret_service =
            secret_service_get_sync(SECRET_SERVICE_NONE, deadline->cancellable(), &error);
        if (secret_service == nullptr) return unexpected(take_message(error, *deadline));
        return std::unique_ptr<SecretEntry>(std::make_unique<LibsecretEntry>(
            secret_service, std::string(account), std::move(deadline)));
    }

private:
    std::chrono::milliseconds answer_within_;
};

}  // namespace

std::shared_ptr<SecretBackend> make_libsecret_backend(std::chrono::milliseconds answer_within) {
    return std::make_shared<LibsecretBackend>(answer_within);
}

}  // namespace nuvrel_core::app
