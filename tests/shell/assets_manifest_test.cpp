/*
 * Covers what the desktop shell needs to show its page and limit what that page can do: packed
 * assets looked up by request path, the manifest, the grant of operations, the content security
 * policy, and the rules for files, links and origins. Several tests read the shipped manifest from
 * the source tree, so editing it can make them fail. Its parsed policy and capabilities are the
 * very values that go into build_csp and acl_allows, while the asset, scope and nonce tests build
 * their own input.
 */
#include "shell/assets.hpp"
#include "shell/manifest.hpp"

#include "core/fs.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <set>

using namespace quorvala;
using namespace quorvala::shell;

namespace {

// Packs a body with brotli, the form in which AssetTable takes it.
std::string compress(const std::string& s) {
    // Sized for the worst case, since brotli can make short or random input longer than it was.
    std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
    size_t n = out.size();
    // n goes in as the room available and comes back as the number of bytes written.
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                          reinterpret_cast<const uint8_t*>(s.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
    // Drops the unused zero bytes, which would otherwise count as part of the packed body.
    out.resize(n);
    return out;
}

// A table whose bodies live as long as the fixture.
struct Table {
    std::vector<std::string> blobs;
    AssetTable t;
    void add(const std::string& path, const std::string& body) {
        // Reserving up front keeps the strings from moving when more are added. Short strings hold
        // their bytes inside the string object, so a move would change the address just given to
        // the table. This covers 64 entries; a test with more needs a larger number.
        blobs.reserve(64);
        blobs.push_back(compress(body));
        // Takes two sizes: the packed length, and the length the body must have once unpacked.
        t.add(path, reinterpret_cast<const uint8_t*>(blobs.back().data()), blobs.back().size(), body.size());
    }
};

// Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value. After a
// failed read the caller gets an empty text, which is no valid JSON either.
std::string manifest_text() {
    auto r = fs::read_file(std::string(QUORVALA_SOURCE_DIR) + "/src/quorvala.conf.json");
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::string();
}

}  // namespace

// A path that is in the table is served as it stands. Otherwise "/splashscreen" is found by adding
// .html and "/docs" by adding /index.html. Whatever is still not found gets the main page, and
// that includes a missing script, so a wrong asset name shows up as HTML and not as an error.
TEST(Assets, ResolvesRequestPathsWithTheFallbackRule) {
    Table tb;
    tb.add("/index.html", "<main>");
    tb.add("/splashscreen.html", "<splash>");
    tb.add("/docs/index.html", "<docs>");
    tb.add("/assets/index-1a2b3c4d.js", "js");
    struct Case {
        const char* request;
        const char* served;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/assets/index-1a2b3c4d.js", "/assets/index-1a2b3c4d.js"},
        {"/splashscreen", "/splashscreen.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/nowhere/at/all", "/index.html"},
        {"/assets/missing.js", "/index.html"},
    };
    for (const auto& c : cases) {
        auto r = tb.t.resolve(c.request);
        ASSERT_TRUE(r.has_value()) << c.request;
        EXPECT_EQ(*r, c.served) << c.request;
    }
    // The fallback page must itself be in the table; without it there is nothing to serve, even
    // for its own name.
    AssetTable empty;
    EXPECT_FALSE(empty.resolve("/index.html").has_value());
}

TEST(Assets, ServesDecompressedBodiesAndRefusesCorruptOnes) {
    Table tb;
    std::string big;
    // Gives 208,890 bytes: 20,000 times six for "line " and the newline, plus 88,890 digits.
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
    tb.add("/big.js", big);
    tb.add("/empty.css", "");
    EXPECT_EQ(tb.t.body("/big.js"), big);
    // An empty body is a result of its own and must not look like the absent path checked next.
    EXPECT_EQ(tb.t.body("/empty.css"), std::string());
    EXPECT_FALSE(tb.t.body("/absent.js").has_value());

    // A body whose stored size disagrees with what it decodes to is corrupt.
    std::string blob = compress("hello");
    // The text unpacks to five bytes but four are announced, so nothing is returned, not even the
    // part that would fit.
    EXPECT_FALSE(brotli_decompress(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), 4).has_value());
    std::string junk = "\x01\x02\x03 not brotli";
    EXPECT_FALSE(brotli_decompress(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), 10).has_value());
}

// The type comes from the extension of the last path segment, whatever its case: /IMG.PNG is an
// image, while the dot in /dir.d/file belongs to a folder and gives no type.
TEST(Assets, ContentTypesByExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},        {"/assets/index-ab12cd34.js", "text/javascript"},
        {"/assets/index-x.css", "text/css"}, {"/favicon.svg", "image/svg+xml"},
        {"/assets/claude-1.webp", "image/webp"}, {"/IMG.PNG", "image/png"},
        {"/noext", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(Manifest, TheShippedManifestDescribesWindowPolicyAndGrant) {
    const Manifest m = Manifest::parse(manifest_text());
    EXPECT_EQ(m.product_name, "Quorvala");
    EXPECT_EQ(m.version, "0.15.2");
    EXPECT_EQ(m.identifier, "dev.quorvala.desktop");
    EXPECT_EQ(m.package_name, "quorvala");
    EXPECT_EQ(m.description, "The workspace for your agents and dev stack");
    EXPECT_EQ(m.window.label, "main");
    EXPECT_EQ(m.window.title, "Quorvala");
    EXPECT_EQ(m.window.width, 1280);
    EXPECT_EQ(m.window.height, 800);
    EXPECT_EQ(m.window.min_width, 1280);
    EXPECT_EQ(m.window.min_height, 400);
    EXPECT_TRUE(m.window.overlay_title_bar);
    EXPECT_TRUE(m.window.hidden_title);
    EXPECT_TRUE(m.window.drag_drop);
    // With no digests and an empty nonce nothing is added for a single response, so this is the
    // policy before any page is served.
    EXPECT_EQ(build_csp(m.csp, {}, {}, ""),
              "default-src 'self'; img-src 'self' data: asset: http://asset.localhost; "
              "style-src 'self' 'unsafe-inline'; script-src 'self'");
    EXPECT_TRUE(m.asset_protocol);
    EXPECT_EQ(m.asset_scope, (std::vector<std::string>{"$APPDATA/**", "$RESOURCE/**", "$TEMP/**"}));
    ASSERT_EQ(m.capabilities.size(), 1u);
    // Counts the operations after parsing, so a permission that widens the grant is noticed here
    // even if no test names it.
    EXPECT_EQ(m.capabilities[0].operations.size(), 119u);
    ASSERT_TRUE(m.updater.is_object());
    ASSERT_EQ(m.updater["endpoints"].size(), 1u);
    const std::string endpoint = m.updater["endpoints"][0];
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
    // "/latest.json" is twelve characters long, so this compares the end of the address and leaves
    // the rest open.
    EXPECT_EQ(endpoint.substr(endpoint.size() - 12), "/latest.json");
    EXPECT_EQ(m.updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(Manifest, FaultyManifestsAreRefusedWithTheirReason) {
    // Each case spoils a fresh copy of the shipped manifest, so the fault it adds is the only
    // difference from a text that parses.
    const Json good = Json::parse(manifest_text());
    struct Case {
        const char* what;
        std::function<void(Json&)> spoil;
        const char* reason;
    } cases[] = {
        {"unknown permission", [](Json& j) { j["app"]["security"]["capabilities"][0]["permissions"].push_back("fs:default"); },
         "unknown permission \"fs:default\""},
        {"unknown operation", [](Json& j) { j["app"]["security"]["capabilities"][0]["permissions"].push_back("core:window:allow-fly"); },
         "unknown permission"},
        {"two windows", [](Json& j) { j["app"]["windows"].push_back(j["app"]["windows"][0]); }, "exactly one window"},
        {"bad version", [](Json& j) { j["version"] = "0.15"; }, "semantic version"},
        {"no title", [](Json& j) { j["app"]["windows"][0].erase("title"); }, "missing \"title\""},
        {"zero width", [](Json& j) { j["app"]["windows"][0]["width"] = 0; }, "positive size"},
        {"csp not an object", [](Json& j) { j["app"]["security"]["csp"] = 5; }, "csp"},
    };
    for (const auto& c : cases) {
        Json j = good;
        c.spoil(j);
        // Written out instead of using EXPECT_THROW because the message has to be checked as well.
        // An exception of another type is not caught here and fails the test.
        try {
            Manifest::parse(j.dump());
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const ManifestError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // Text that is no JSON at all must surface as a ManifestError too, so callers have one type to
    // catch. The next line does the same for valid JSON of the wrong shape.
    EXPECT_THROW(Manifest::parse("not json"), ManifestError);
    EXPECT_THROW(Manifest::parse("[]"), ManifestError);
}

// An operation passes only if three things hold together: the window is "main", the content is
// local, and the operation is in the grant. The first loop changes one of them at a time.
TEST(Manifest, GrantAllowsOnlyItsOperationsInMainForLocalContent) {
    const Manifest m = Manifest::parse(manifest_text());
    const auto& caps = m.capabilities;
    for (const char* op : {"plugin:window|start_dragging", "plugin:window|internal_toggle_maximize",
                           "plugin:window|set_title", "plugin:window|set_theme", "plugin:event|listen",
                           "plugin:event|emit", "plugin:dialog|open", "plugin:dialog|message",
                           "plugin:notification|notify", "plugin:process|restart", "plugin:shell|open",
                           "plugin:updater|check", "plugin:app|version"}) {
        EXPECT_TRUE(acl_allows(caps, "main", true, op)) << op;
        EXPECT_FALSE(acl_allows(caps, "other", true, op)) << op;
        EXPECT_FALSE(acl_allows(caps, "main", false, op)) << op;
    }
    // Most of these share a plugin with a granted operation, which shows that the grant goes by
    // operation: set_title is allowed for the window, close is not. A command without a plugin
    // prefix is refused as well.
    for (const char* op : {"plugin:window|close", "plugin:window|minimize", "plugin:window|set_size",
                           "plugin:window|maximize", "plugin:webview|create_webview", "plugin:shell|execute",
                           "plugin:dialog|confirm", "plugin:fs|read_file", "load_settings"}) {
        EXPECT_FALSE(acl_allows(caps, "main", true, op)) << op;
    }
    EXPECT_EQ(acl_refusal("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(Csp, AddsScriptDigestsAndTheStyleNonce) {
    const std::vector<std::pair<std::string, std::string>> conf = {{"default-src", "'self'"},
                                                                   {"style-src", "'self' 'unsafe-inline'"}};
    // The configuration has no script-src, so one is added at the end, starting from 'self' and
    // followed by the first list of digests and then the second. The nonce goes after the sources
    // style-src already has; browsers that know nonces then ignore 'unsafe-inline' in that
    // directive, so inline style elements need the nonce.
    EXPECT_EQ(build_csp(conf, {"'sha256-AAA='", "'sha256-BBB='"}, {"'sha256-PAGE='"}, "42"),
              "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-42'; "
              "script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-PAGE='");
    // A configured script-src keeps its sources and gains the digests.
    EXPECT_EQ(build_csp({{"script-src", "'self' 'wasm-unsafe-eval'"}}, {"'sha256-A='"}, {}, ""),
              "script-src 'self' 'wasm-unsafe-eval' 'sha256-A='");
    // With nothing configured, script-src still starts from 'self', but style-src is made up of
    // the nonce alone.
    EXPECT_EQ(build_csp({}, {}, {}, "7"), "script-src 'self'; style-src 'nonce-7'");
}

TEST(Csp, StyleNoncePlaceholderGetsAFreshNumberPerResponse) {
    const std::string page = std::string("<style nonce=\"") + std::string(kStyleNoncePlaceholder) + "\">x</style>";
    // Two copies, because the replacement edits its text in place. They play two responses made
    // from one stored page.
    std::string a = page, b = page;
    const std::string na = fresh_nonce(), nb = fresh_nonce();
    EXPECT_NE(na, nb);
    EXPECT_TRUE(replace_style_nonce(a, na));
    EXPECT_TRUE(replace_style_nonce(b, nb));
    EXPECT_EQ(a, "<style nonce=\"" + na + "\">x</style>");
    EXPECT_NE(a, b);
    std::string plain = "<html></html>";
    // The return value tells whether the placeholder was there; a page without it is left as it
    // was.
    EXPECT_FALSE(replace_style_nonce(plain, na));
    EXPECT_EQ(plain, "<html></html>");
}

TEST(Scope, ServesOnlyFilesInsideTheScopeRoots) {
    namespace sfs = std::filesystem;
    // The random part gives each run its own folder, so leftovers or a parallel run cannot get in
    // the way.
    const sfs::path base = sfs::temp_directory_path() / ("quorvala-scope-" + fresh_nonce());
    const sfs::path data = base / "data", res = base / "res", tmp = base / "tmp", outside = base / "outside";
    for (const auto& d : {data / "sub", res, tmp, outside, base / "tmpfoo"}) sfs::create_directories(d);
    auto touch = [](const sfs::path& p) { ASSERT_TRUE(fs::atomic_write(p, "x").ok()); };
    touch(data / "sub" / "a.png");
    touch(res / "icon.png");
    touch(tmp / "drop.png");
    touch(outside / "secret.txt");
    touch(base / "tmpfoo" / "b.png");
    // The two links point in opposite directions. What counts is where a link leads: this one lies
    // in scope but is refused, the next lies outside and is allowed.
    sfs::create_symlink(outside / "secret.txt", tmp / "link.txt");
    sfs::create_symlink(data / "sub" / "a.png", outside / "into-scope.png");

    // Given in the order application data, resources, temporary files, matching the three
    // variables of the scope patterns below.
    const ScopeRoots roots{data, res, tmp};
    const std::vector<std::string> scope = {"$APPDATA/**", "$RESOURCE/**", "$TEMP/**"};
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {(data / "sub" / "a.png").string(), true},
        {(res / "icon.png").string(), true},
        {(tmp / "drop.png").string(), true},
        {(outside / "secret.txt").string(), false},
        {(tmp / ".." / "outside" / "secret.txt").string(), false},
        {(data / "sub" / ".." / "sub" / "a.png").string(), false},  // no "..", even when it stays inside
        {(tmp / "link.txt").string(), false},                       // a link that leads out
        {(outside / "into-scope.png").string(), true},              // a link whose target is inside
        {(base / "tmpfoo" / "b.png").string(), false},              // shares a prefix with $TEMP only
        {(tmp / "missing.png").string(), false},
        {tmp.string(), false},
        {"relative/drop.png", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_scope_allows(c.path, scope, roots), c.allowed) << c.path;
    // A single star covers the files directly in a folder, a double star those at any depth.
    // drop.png lies right in the temporary root and passes; a.png lies one folder further down and
    // does not.
    EXPECT_TRUE(asset_scope_allows((tmp / "drop.png").string(), {"$TEMP/*"}, roots));
    EXPECT_FALSE(asset_scope_allows((data / "sub" / "a.png").string(), {"$APPDATA/*"}, roots));
    sfs::remove_all(base);
}

TEST(Policy, OpenerAndOriginRules) {
    struct Case {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://github.com/quorvala/quorvala", true},
        {"http://localhost:3000/", true},
        {"mailto:dev@example.com", true},
        {"tel:5551234", true},
        {"https://", false},
        {"https://x", false},
        {"file:///etc/passwd", false},
        {"github.com/quorvala", false},
        {"/home/user/file.txt", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/file", false},
        {"HTTPS://EXAMPLE.COM", false},
        {" https://example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.opens) << c.url;

    for (const char* own : {"quorvala://localhost", "quorvala://localhost/", "quorvala://localhost/index.html#x"})
        EXPECT_TRUE(is_own_origin(own)) << own;
    // The first of these starts with the whole text of the page's own origin, so a plain prefix
    // test would accept it. The host has to end right after localhost, at a slash or at the end of
    // the text.
    for (const char* other : {"quorvala://localhost.evil.com/", "quorvala://other/", "https://localhost/",
                              "about:blank", "file:///index.html"})
        EXPECT_FALSE(is_own_origin(other)) << other;
}
