#include "shell/updater/updater.hpp"

#include "shell/updater/archive.hpp"
#include "shell/updater/fetch.hpp"
#include "shell/updater/install.hpp"
#include "shell/updater/minisign.hpp"

#include <cstdlib>

namespace quorvala::updater {

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

UpdaterConfig config_from_settings(const Json& settings, const std::string& current_version,
                                   const std::filesystem::path& executable, const Env& env) {
    UpdaterConfig c;
    c.current_version = current_version;
    c.executable = executable;
    if (settings.is_object()) {
        if (auto it = settings.find("endpoints"); it != settings.end() && it->is_array())
            for (const auto& e : *it)
                if (e.is_string()) c.endpoints.push_back(e.get<std::string>());
        if (auto it = settings.find("pubkey"); it != settings.end() && it->is_string()) c.pubkey = it->get<std::string>();
    }
    if (env("QUORVALA_AUTOMATION") == std::optional<std::string>("1")) {
        if (auto v = env("QUORVALA_UPDATER_ENDPOINT"); v && !v->empty()) c.endpoints = {*v};
        if (auto v = env("QUORVALA_UPDATER_PUBKEY"); v && !v->empty()) c.pubkey = *v;
        if (auto v = env("QUORVALA_UPDATER_CA_FILE"); v && !v->empty()) c.ca_file = *v;
    }
    return c;
}

Result<std::optional<Release>, std::string> Updater::check() const {
    if (auto key = parse_public_key(config_.pubkey); !key) return "unusable update key: " + key.error();
    const auto current = parse_version(config_.current_version);
    if (!current) return "the running version \"" + config_.current_version + "\" is not semantic";
    if (config_.endpoints.empty()) return std::string("no update endpoint configured");
    FetchOptions opts;
    opts.max_bytes = kMaxDescriptionBytes;
    opts.total_timeout = config_.description_timeout;
    opts.ca_file = config_.ca_file;
    opts.user_agent = "Quorvala/" + config_.current_version;
    std::string last_error;
    for (const auto& endpoint : config_.endpoints) {
        auto body = fetch(endpoint, opts);
        if (!body) {
            last_error = body.error();
            continue;
        }
        auto release = parse_release(body.value().data);
        if (!release) {
            last_error = release.error();
            continue;
        }
        if (compare_versions(release.value().parsed, *current) <= 0) return std::optional<Release>();
        if (auto ok = can_replace(config_.executable); !ok) return ok.error();
        return std::optional<Release>(std::move(release.value()));
    }
    return last_error;
}

Result<VerifiedPackage, std::string> Updater::download(const Release& release) const {
    auto key = parse_public_key(config_.pubkey);
    if (!key) return "unusable update key: " + key.error();
    auto sig = parse_signature(release.signature);
    if (!sig) return sig.error();
    FetchOptions opts;
    opts.max_bytes = config_.max_package_bytes;
    opts.total_timeout = config_.package_timeout;
    opts.ca_file = config_.ca_file;
    opts.user_agent = "Quorvala/" + config_.current_version;
    auto package = fetch(release.url, opts);
    if (!package) return package.error();
    if (auto ok = verify(key.value(), sig.value(), package.value().data); !ok) return ok.error();
    return VerifiedPackage(std::move(package.value().data));
}

Result<void, std::string> Updater::install(const VerifiedPackage& package) const {
    auto exe = package_executable(package.bytes(), config_.executable_name, config_.max_executable_bytes);
    if (!exe) return exe.error();
    return replace_executable(config_.executable, exe.value().data);
}

}  // namespace quorvala::updater
