/*
 * Carries an update through three steps that a caller runs in order: check() looks for a newer
 * release, download() fetches and verifies its package, and install() replaces the executable from
 * it. The methods are const and work from config_, so what passes between the steps is the Release
 * and then the VerifiedPackage, which owns the open descriptor of the download. vet() is applied
 * in each step, so a Release handed in by the caller is judged again before it is used.
 */
#include "shell/updater/updater.hpp"

#include "shell/updater/archive.hpp"
#include "shell/updater/fetch.hpp"
#include "shell/updater/install.hpp"
#include "shell/updater/minisign.hpp"

#include "core/fs.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quorvala::updater {

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied, as a later change of the environment may invalidate the pointer from getenv. An
    // unset variable gives nullopt, a variable set to nothing an empty string.
    return std::string(v);
}

UpdaterConfig config_from_settings(const Json& settings, const std::string& current_version,
                                   const std::filesystem::path& executable, const Env& env) {
    UpdaterConfig c;
    c.current_version = current_version;
    c.executable = executable;
    if (settings.is_object()) {
        // Entries that are not strings are skipped. With no endpoints left the list stays empty,
        // which check() reports as an error.
        if (auto it = settings.find("endpoints"); it != settings.end() && it->is_array())
            for (const auto& e : *it)
                if (e.is_string()) c.endpoints.push_back(e.get<std::string>());
        if (auto it = settings.find("pubkey"); it != settings.end() && it->is_string()) c.pubkey = it->get<std::string>();
    }
    // The three overrides are read only when this variable is exactly "1". An empty override keeps
    // the value from the settings, and an endpoint override replaces the whole list.
    if (env("QUORVALA_AUTOMATION") == std::optional<std::string>("1")) {
        if (auto v = env("QUORVALA_UPDATER_ENDPOINT"); v && !v->empty()) c.endpoints = {*v};
        if (auto v = env("QUORVALA_UPDATER_PUBKEY"); v && !v->empty()) c.pubkey = *v;
        if (auto v = env("QUORVALA_UPDATER_CA_FILE"); v && !v->empty()) c.ca_file = *v;
    }
    return c;
}

VerifiedPackage& VerifiedPackage::operator=(VerifiedPackage&& o) noexcept {
    // Without this test a self-move would close the descriptor that the object goes on holding.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        release_ = std::move(o.release_);
        // The source is left with -1, so its destructor does not close the descriptor now owned
        // here.
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

VerifiedPackage::~VerifiedPackage() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void, std::string> Updater::vet(const Release& release) const {
    auto key = parse_public_key(config_.pubkey);
    if (!key) return "unusable update key: " + key.error();
    const auto current = parse_version(config_.current_version);
    if (!current) return std::string("the running version is not semantic");
    // An equal version is refused as well, so neither a reinstall nor a step back to an older
    // release gets through.
    if (compare_versions(release.parsed, *current) <= 0)
        return "release " + release.version + " is not newer than the running " + config_.current_version;
    auto sig = parse_signature(release.signature);
    if (!sig) return sig.error();
    // This has to succeed before trusted_field is read below, because until then the comment could
    // say anything.
    if (auto ok = verify_trusted_comment(key.value(), sig.value()); !ok) return ok.error();
    // Ties the claimed version to the signed file name. A description that says 0.16.0 needs a
    // signature for "quorvala-0.16.0-linux-x86_64.tar.gz"; one made for an older package fails
    // here even though the key is right.
    const std::string expected = package_file_name(release.version);
    const auto file = trusted_field(sig.value(), "file");
    if (!file) return "release " + release.version + " is signed for no package file (expected " + expected + ")";
    if (*file != expected)
        return "release " + release.version + " is signed for the package " + as_literal(file->substr(0, 200)) +
               ", not " + expected;
    return {};
}

Result<std::optional<Release>, std::string> Updater::check() const {
    // The key, the running version and the endpoint list are tested before the network is used, so
    // a faulty setup is reported as such.
    if (auto key = parse_public_key(config_.pubkey); !key) return "unusable update key: " + key.error();
    const auto current = parse_version(config_.current_version);
    if (!current) return std::string("the running version is not semantic");
    if (config_.endpoints.empty()) return std::string("no update endpoint configured");
    FetchOptions opts;
    opts.max_bytes = kMaxDescriptionBytes;
    opts.total_timeout = config_.description_timeout;
    opts.ca_file = config_.ca_file;
    opts.user_agent = "Quorvala/" + config_.current_version;
    std::string last_error;
    // Endpoints are tried in order, and the next one is asked only when fetching or parsing
    // failed. The first readable description decides, even when its release is not newer or does
    // not pass vet().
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
        // Up to date is a success with an empty optional; vet() would report the same case as an
        // error, so this test comes first.
        if (compare_versions(release.value().parsed, *current) <= 0) return std::optional<Release>();
        if (auto ok = vet(release.value()); !ok) return ok.error();
        if (auto ok = can_replace(config_.executable); !ok) return ok.error();
        return std::optional<Release>(std::move(release.value()));
    }
    // Reached only when every endpoint failed; the text is that of the last one.
    return last_error;
}

Result<VerifiedPackage, std::string> Updater::download(const Release& release) const {
    if (auto ok = vet(release); !ok) return ok.error();
    auto key = parse_public_key(config_.pubkey);
    auto sig = parse_signature(release.signature);
    if (!key || !sig) return std::string("unusable signature");  // vet() read both already
    // Asked before the transfer, so a folder that cannot be written costs no download.
    if (auto ok = can_replace(config_.executable); !ok) return ok.error();
    // Beside the executable, not in a temporary folder that may live in
    // memory; out of the folder at once, so a crash leaves nothing behind.
    auto created = fs::create_temp_sibling(config_.executable, ".update", true);
    if (!created) return "cannot make the download file beside " + config_.executable.string() + ": " +
                         YollError::os_error_text(created.error());
    ::unlink(created.value().first.c_str());
    // From here the package owns the descriptor, and each early return below closes it. As the
    // name is already unlinked, closing also frees the disk space.
    VerifiedPackage package(release, created.value().second);
    FetchOptions opts;
    opts.max_bytes = config_.max_package_bytes;
    opts.total_timeout = config_.package_timeout;
    opts.ca_file = config_.ca_file;
    opts.user_agent = "Quorvala/" + config_.current_version;
    auto got = fetch_to_file(release.url, opts, package.fd());
    if (!got) return got.error();
    // Checks the same open descriptor that install() later reads, and not a path, where another
    // file could have taken its place.
    if (auto ok = verify_file(key.value(), sig.value(), package.fd()); !ok) return ok.error();
    return package;
}

Result<void, std::string> Updater::install(const VerifiedPackage& package) const {
    if (auto ok = vet(package.release()); !ok) return ok.error();
    // One limit serves both the unpacking and the writing of the new executable.
    const size_t limit = config_.max_executable_bytes;
    return with_package_file(package.fd(), config_.executable_name, limit, [&](const ByteSource& source) {
        return replace_executable(config_.executable, source, limit);
    });
}

}  // namespace quorvala::updater
