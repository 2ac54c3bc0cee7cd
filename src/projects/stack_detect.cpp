/*
 * Guesses a project's name and start commands from marker files in its folder. detect_stack tests
 * fixed file names in turn and adds suggestions for those it finds, so the order of the tests is
 * the order of the result. Some tests also require that nothing has been suggested yet, which
 * makes their position matter. Only package.json is opened; for the other markers existence is
 * enough.
 */
#include "projects/stack_detect.hpp"

#include "core/fs.hpp"
#include "core/utf8.hpp"

#include <sys/stat.h>

#include <optional>

namespace quorvala {

OrderedJson DetectedStack::to_ordered_json() const {
    OrderedJson j = OrderedJson::object();
    j["name"] = name;
    OrderedJson list = OrderedJson::array();
    for (const auto& b : bees) {
        OrderedJson e = OrderedJson::object();
        e["name"] = b.name;
        e["command"] = b.command;
        e["type"] = b.type;
        list.push_back(std::move(e));
    }
    j["bees"] = std::move(list);
    return j;
}

namespace stack_detect {

// Splits at slashes and remembers the last part that counts: "/srv/app/./" gives "app". A final
// ".." gives none, as it does not tell the folder's name.
std::optional<std::string> last_component(const std::string& path) {
    std::optional<std::string> last;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (!part.empty() && part != ".") last = part;
        i = j + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

namespace {

std::string join(const std::string& dir, const char* name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool exists(const std::string& dir, const char* name) {
    struct stat st {};
    return ::stat(join(dir, name).c_str(), &st) == 0;
}

}  // namespace

DetectedStack detect_stack(const std::string& dir) {
    DetectedStack out;
    auto comp = last_component(dir);
    // Folder names may hold bytes that are not UTF-8, which JSON text cannot carry.
    out.name = comp ? utf8::sanitize(*comp) : "project";
    auto add = [&](const char* name, const char* command) { out.bees.push_back({name, command, "command"}); };

    if (exists(dir, "package.json")) {
        // A FIFO, a device or an outsized file counts as unreadable.
        auto text = fs::read_regular_file(join(dir, "package.json"), fs::kProjectFileLimit);
        std::optional<Json> doc = text ? json::parse(text.value()) : std::nullopt;
        if (doc && doc->is_object()) {
            auto s = doc->find("scripts");
            if (s != doc->end() && s->is_object()) {
                // `dev` wins over `start`, while `watch` is added on top: a file with all three
                // gives Dev and Watch.
                if (s->contains("dev")) add("Dev", "npm run dev");
                else if (s->contains("start")) add("Start", "npm start");
                if (s->contains("watch")) add("Watch", "npm run watch");
            }
        }
    }
    if (exists(dir, "composer.json")) {
        if (exists(dir, "artisan")) add("Dev", "composer run dev");
        else add("Server", "php -S localhost:8000 -t public");
    }
    // A fallback: a package.json without a known script leaves the list empty, so Cargo.toml still
    // counts then.
    if (exists(dir, "Cargo.toml") && out.bees.empty()) add("Dev", "cargo watch -x run");
    if (exists(dir, "go.mod") && out.bees.empty()) add("Dev", "go run .");
    // Added whatever was found before, unlike the plain Python guess below.
    if (exists(dir, "manage.py")) {
        add("Server", "python manage.py runserver");
    } else if ((exists(dir, "requirements.txt") || exists(dir, "pyproject.toml")) && out.bees.empty()) {
        add("Dev", "python app.py");
    }
    if (exists(dir, "Gemfile") && exists(dir, "bin/rails")) add("Server", "bin/rails server");
    if (exists(dir, "docker-compose.yml") || exists(dir, "compose.yml")) add("Docker", "docker compose up");
    return out;
}

}  // namespace stack_detect
}  // namespace quorvala
