// Reading and writing the project config records. YAML is parsed with
// yaml-cpp into nodes, but every value is read by our own rules: any scalar is
// text as written, only the core-schema spellings are booleans, a record key
// given twice is an error, and later bee keys and env names win (in the place
// of the first). Bees and env names keep the order of the file.
#include "projects/config.hpp"

#include "core/fs.hpp"
#include "core/utf8.hpp"

#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <string_view>

namespace quorvala {

namespace {

// ---- JSON writing ----------------------------------------------------------

template <typename J>
J bee_json(const BeeConfig& c) {
    // Key order in the OrderedJson output is the order of these assignments, so moving a line
    // changes what is written there; with Json the same code gives sorted keys.
    J j = J::object();
    j["command"] = c.command;
    // An absent option is written as null instead of being left out, so the object has the same
    // eight keys for every bee. Both arms are J because the conditional needs one common type.
    j["working_dir"] = c.working_dir ? J(*c.working_dir) : J(nullptr);
    j["auto_start"] = c.auto_start;
    j["auto_restart"] = c.auto_restart;
    // Made an array up front so that an empty list is written as [] and not as null, which a
    // default-made J would be; env below starts as an object for the same reason.
    J list = J::array();
    for (const auto& s : c.restart_when_changed) list.push_back(s);
    j["restart_when_changed"] = std::move(list);
    J env = J::object();
    for (const auto& [k, v] : c.env) env[k] = v;
    j["env"] = std::move(env);
    j["group"] = c.group ? J(*c.group) : J(nullptr);
    j["type"] = c.type;
    return j;
}

// ---- JSON reading ----------------------------------------------------------

struct JsonFieldError {
    // The finished reason without a field path; bee_config_from_json catches the throw and returns
    // this text as its error.
    std::string text;
};

// Being noreturn, it lets callers end on it without a return statement, as bee_config_from_json
// does for values that are neither object nor array.
[[noreturn]] void json_type_error(const Json& v, const char* expected) {
    throw JsonFieldError{json::type_mismatch(v, expected)};
}

std::string json_text(const Json& v) {
    if (!v.is_string()) json_type_error(v, "a string");
    return v.get<std::string>();
}

// Null is a legal way to say "not set" here, while json_text turns it away.
std::optional<std::string> json_opt_text(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return json_text(v);
}

// Takes real JSON booleans alone: 1 and "true" are type errors.
bool json_bool(const Json& v) {
    if (!v.is_boolean()) json_type_error(v, "a boolean");
    return v.get<bool>();
}

// One element that is not a string fails the whole list. Null is an error too, unlike in the YAML
// reader, where it stands for an empty list.
std::vector<std::string> json_list(const Json& v) {
    if (!v.is_array()) json_type_error(v, "a sequence");
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(json_text(e));
    return out;
}

// Json iterates in sorted key order, so {"B": "1", "A": "2"} fills the map as A, B; the sender's
// order is not kept.
FileOrderMap<std::string> json_env(const Json& v) {
    if (!v.is_object()) json_type_error(v, "a map");
    FileOrderMap<std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = json_text(it.value());
    return out;
}

// Keys that match no branch are ignored, and absent ones keep the defaults of BeeConfig. A key
// that is present must have the right type: null for auto_start is an error, not a request for the
// default.
BeeConfig bee_from_json_object(const Json& v) {
    BeeConfig c;
    bool have_command = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& k = it.key();
        const Json& x = it.value();
        if (k == "command") {
            c.command = json_text(x);
            have_command = true;
        } else if (k == "working_dir") {
            c.working_dir = json_opt_text(x);
        } else if (k == "auto_start") {
            c.auto_start = json_bool(x);
        } else if (k == "auto_restart") {
            c.auto_restart = json_bool(x);
        } else if (k == "restart_when_changed") {
            c.restart_when_changed = json_list(x);
        } else if (k == "env") {
            c.env = json_env(x);
        } else if (k == "group") {
            c.group = json_opt_text(x);
        } else if (k == "type") {
            c.type = json_text(x);
        }
    }
    // A flag and not a test for an empty string, because "command": "" counts as given.
    if (!have_command) throw JsonFieldError{"missing field `command`"};
    return c;
}

// Elements stand in the declaration order of BeeConfig, so changing the order of its fields means
// changing the indexes here. They are read one by one, so a wrong type in an early element is
// reported before a missing later one.
BeeConfig bee_from_json_array(const Json& v) {
    const size_t n = v.size();
    const std::string expected = "struct BeeConfig with 8 elements";
    auto short_array = [&](size_t at) -> JsonFieldError {
        return {"invalid length " + std::to_string(at) + ", expected " + expected};
    };
    BeeConfig c;
    if (n < 1) throw short_array(0);
    c.command = json_text(v[0]);
    if (n < 2) throw short_array(1);
    c.working_dir = json_opt_text(v[1]);
    // Elements 2 to 5 have defaults; the next one without is `group`.
    if (n > 2) c.auto_start = json_bool(v[2]);
    if (n > 3) c.auto_restart = json_bool(v[3]);
    if (n > 4) c.restart_when_changed = json_list(v[4]);
    if (n > 5) c.env = json_env(v[5]);
    // Arrays of two to six elements get this far and report 6, the index of `group`, not their own
    // length: ["run", null] fails with "invalid length 6". Seven elements pass, and `type` keeps
    // its default.
    if (n < 7) throw short_array(6);
    c.group = json_opt_text(v[6]);
    if (n > 7) c.type = json_text(v[7]);
    // Tested last, so a wrong type among the first eight elements is reported first. The number is
    // the real length here, such as 9.
    if (n > 8) throw JsonFieldError{"invalid length " + std::to_string(n) + ", expected fewer elements in array"};
    return c;
}

// ---- YAML reading ----------------------------------------------------------

class NullEvents : public YAML::EventHandler {
public:
    // The events are thrown away: parse_yoll_yaml only wants to know whether HandleNextDocument
    // found a document, but the handler interface needs these bodies.
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// Thrown by YamlReader::fail with path and place already in the text. It does not derive from
// std::exception, so parse_yoll_yaml needs a catch clause of its own for it.
struct YamlError {
    std::string text;
};

// Turns a loaded node tree into a YollConfig by descending from document to bees to bee, with
// text, optional_text, boolean, list and env reading the values. The first error ends the reading
// by a throw, so a half-filled record never gets out. Each level keeps path_ up to date before it
// reads a value, because fail puts it in front of the message.
class YamlReader {
public:
    explicit YamlReader(const std::string& source) : src_(source) {}

    YollConfig document(const YAML::Node& root) {
        YollConfig out;
        // An empty text has no useful position, so this message goes out without line and column.
        if (!root.IsDefined() || root.IsNull()) fail(root, "missing field `name`", false);
        if (!root.IsMap()) fail(root, "invalid type: " + describe(root) + ", expected struct YollConfig");
        bool have_name = false, have_icon = false, have_bees = false;
        for (auto it = root.begin(); it != root.end(); ++it) {
            const YAML::Node key = it->first;  // a copy: the iterator hands out a temporary
            const YAML::Node val = it->second;
            if (!key.IsScalar() && !key.IsNull()) {
                fail(key, "invalid type: " + describe(key) + ", expected field identifier");
            }
            const std::string k = scalar_text(key);
            if (k == "name") {
                once(have_name, key, k);
                path_ = "name";
                out.name = text(val);
            } else if (k == "icon") {
                once(have_icon, key, k);
                path_ = "icon";
                out.icon = optional_text(val);
            } else if (k == "bees") {
                once(have_bees, key, k);
                out.bees = bees(val);
            }
            // Otherwise an error at the next key, or the missing `name` below, would carry the
            // path of the value before it.
            path_.clear();
        }
        if (!have_name) fail(root, "missing field `name`");
        return out;
    }

private:
    [[noreturn]] void fail(const YAML::Node& at, const std::string& msg, bool with_place = true) {
        std::string text = path_.empty() ? msg : path_ + ": " + msg;
        // Mark() throws on an invalid node, so an undefined one gets the null mark and the message
        // simply has no place.
        const YAML::Mark m = at.IsDefined() ? at.Mark() : YAML::Mark::null_mark();
        if (with_place && !m.is_null()) {
            text += " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
        }
        throw YamlError{text};
    }

    // Called before the value is read, so a repeated key is reported as a duplicate even if its
    // second value is bad. The place shown is that of the second key.
    void once(bool& seen, const YAML::Node& key, const std::string& name) {
        if (seen) fail(key, "duplicate field `" + name + "`");
        seen = true;
    }

    // How a value looks to the reader, for type errors.
    std::string describe(const YAML::Node& n) {
        // Numbers and booleans are scalars like any other and show as strings: 42 becomes string
        // "42".
        if (n.IsNull()) return "unit value";
        if (n.IsSequence()) return "sequence";
        if (n.IsMap()) return "map";
        return "string \"" + n.Scalar() + "\"";
    }

    // The text of a null as written: "~", "null", "Null", "NULL", or "" for an
    // empty value. yaml-cpp keeps no text for nulls, so it is taken from the
    // source at the node's mark.
    std::string null_text(const YAML::Node& n) {
        // The mark of an empty value can lie at the very end of the source, where there is nothing
        // to compare; that gives "".
        const YAML::Mark m = n.Mark();
        if (m.is_null() || m.pos < 0 || static_cast<size_t>(m.pos) >= src_.size()) return {};
        std::string_view rest(src_);
        rest.remove_prefix(static_cast<size_t>(m.pos));
        for (std::string_view word : {"~", "null", "Null", "NULL"}) {
            if (rest.substr(0, word.size()) != word) continue;
            std::string_view after = rest.substr(word.size());
            // The word has to end here, or a longer one such as `nullable` would be taken for
            // `null`.
            if (!after.empty() && std::string_view(" \t\r\n,]}#").find(after[0]) == std::string_view::npos) continue;
            // Blanks may stand between a key and its colon, so `null : x` has to be recognised as
            // well.
            size_t i = 0;
            while (i < after.size() && (after[i] == ' ' || after[i] == '\t')) ++i;
            if (i < after.size() && after[i] == ':') continue;  // a key of the next entry
            return std::string(word);
        }
        return {};
    }

    // For field names. Callers have already turned away sequences and maps, so no type error is
    // raised here.
    std::string scalar_text(const YAML::Node& n) { return n.IsNull() ? null_text(n) : n.Scalar(); }

    // Scalars are taken whatever they look like: `name: 42` gives "42" and `name: true` gives
    // "true". A null is not an error either: `~` gives "~", and an empty value gives "".
    std::string text(const YAML::Node& n) {
        if (n.IsNull()) return null_text(n);
        if (!n.IsScalar()) fail(n, "invalid type: " + describe(n) + ", expected a string");
        return n.Scalar();
    }

    // Any plain null spelling or an empty value means "not set"; a quoted "null" is a string
    // scalar and stays text.
    std::optional<std::string> optional_text(const YAML::Node& n) {
        if (n.IsNull()) return std::nullopt;
        return text(n);
    }

    // The tag "?" marks a plain scalar without an explicit tag. A quoted "true" has another tag
    // and is refused, while `!!bool "true"` passes. Spellings such as yes and on are errors.
    bool boolean(const YAML::Node& n) {
        if (n.IsScalar()) {
            const std::string& t = n.Tag();
            if (t == "?" || t == "tag:yaml.org,2002:bool") {
                const std::string& s = n.Scalar();
                if (s == "true" || s == "True" || s == "TRUE") return true;
                if (s == "false" || s == "False" || s == "FALSE") return false;
            }
        }
        fail(n, "invalid type: " + describe(n) + ", expected a boolean");
    }

    // A key with nothing after it is an empty list. Null items are kept as text, so `- ~` adds
    // "~".
    std::vector<std::string> list(const YAML::Node& n) {
        if (n.IsNull()) return {};
        if (!n.IsSequence()) fail(n, "invalid type: " + describe(n) + ", expected a sequence");
        std::vector<std::string> out;
        for (auto it = n.begin(); it != n.end(); ++it) out.push_back(text(*it));
        return out;
    }

    // Names and values both go through text(), so `PORT: 8080` is stored as "8080"; a nested map
    // or sequence is an error.
    FileOrderMap<std::string> env(const YAML::Node& n) {
        if (n.IsNull()) return {};
        if (!n.IsMap()) fail(n, "invalid type: " + describe(n) + ", expected a map");
        FileOrderMap<std::string> out;
        for (auto it = n.begin(); it != n.end(); ++it) out[text(it->first)] = text(it->second);
        return out;
    }

    FileOrderMap<BeeConfig> bees(const YAML::Node& n) {
        if (n.IsNull()) return {};
        if (!n.IsMap()) fail(n, "invalid type: " + describe(n) + ", expected a map");
        FileOrderMap<BeeConfig> out;
        for (auto it = n.begin(); it != n.end(); ++it) {
            // Set anew in each round, since bee() leaves the path of the previous bee behind, and
            // a bad key here belongs to `bees` as a whole.
            path_ = "bees";
            std::string key = text(it->first);
            path_ = "bees." + key;
            out[key] = bee(it->second);  // a later entry of the same key wins, in the first one's place
        }
        return out;
    }

    // Expects path_ to name this bee, such as "bees.web", and puts it back to that before
    // returning. Unknown fields are skipped without a look at their values.
    BeeConfig bee(const YAML::Node& n) {
        BeeConfig c;
        // A bee with nothing under it is treated as a map without fields, so the message names the
        // missing field and not a type.
        if (n.IsNull()) fail(n, "missing field `command`");
        if (!n.IsMap()) fail(n, "invalid type: " + describe(n) + ", expected struct BeeConfig");
        // Copied because path_ is overwritten for each field and has to be rebuilt from here.
        const std::string base = path_;
        // One slot for each known field, in declaration order. Slot 0 is read again after the loop
        // to tell whether `command` was there.
        bool seen[8] = {};
        for (auto it = n.begin(); it != n.end(); ++it) {
            const YAML::Node key = it->first;  // a copy: the iterator hands out a temporary
            const YAML::Node val = it->second;
            // Back to the bee itself, so that a key of the wrong type is not blamed on the field
            // read before it.
            path_ = base;
            if (!key.IsScalar() && !key.IsNull()) {
                fail(key, "invalid type: " + describe(key) + ", expected field identifier");
            }
            const std::string k = scalar_text(key);
            path_ = base + "." + k;
            if (k == "command") {
                once(seen[0], key, k);
                c.command = text(val);
            } else if (k == "working_dir") {
                once(seen[1], key, k);
                c.working_dir = optional_text(val);
            } else if (k == "auto_start") {
                once(seen[2], key, k);
                c.auto_start = boolean(val);
            } else if (k == "auto_restart") {
                once(seen[3], key, k);
                c.auto_restart = boolean(val);
            } else if (k == "restart_when_changed") {
                once(seen[4], key, k);
                c.restart_when_changed = list(val);
            } else if (k == "env") {
                once(seen[5], key, k);
                c.env = env(val);
            } else if (k == "group") {
                once(seen[6], key, k);
                c.group = optional_text(val);
            } else if (k == "type") {
                once(seen[7], key, k);
                c.type = text(val);
            }
        }
        // The missing field belongs to the bee, not to the last field read: "bees.web: missing
        // field `command`".
        path_ = base;
        if (!seen[0]) fail(n, "missing field `command`");
        return c;
    }

    // A reference, so the text must outlive the reader. It must also be the text the nodes were
    // loaded from, because null_text uses their marks as offsets into it.
    const std::string& src_;
    std::string path_;  // where in the document the reader is, for messages
};

}  // namespace

OrderedJson BeeConfig::to_ordered_json() const { return bee_json<OrderedJson>(*this); }
Json BeeConfig::to_json() const { return bee_json<Json>(*this); }

OrderedJson YollConfig::to_ordered_json() const {
    OrderedJson j = OrderedJson::object();
    j["name"] = name;
    j["icon"] = icon ? OrderedJson(*icon) : OrderedJson(nullptr);
    OrderedJson b = OrderedJson::object();
    // Inserting in map order carries the order of the file over into the JSON.
    for (const auto& [k, v] : bees) b[k] = v.to_ordered_json();
    j["bees"] = std::move(b);
    return j;
}

namespace config {

// Has to stay equal to the initialiser of BeeConfig::type.
std::string default_bee_type() { return "command"; }

Result<BeeConfig, std::string> bee_config_from_json(const Json& v) {
    try {
        if (v.is_object()) return bee_from_json_object(v);
        if (v.is_array()) return bee_from_json_array(v);
        json_type_error(v, "struct BeeConfig");
    } catch (const JsonFieldError& e) {
        return e.text;
    }
}

// Errors come back as text: the reader's own, those of yaml-cpp and other standard exceptions each
// have a clause below.
Result<YollConfig, std::string> parse_yoll_yaml(const std::string& text) {
    try {
        // Count documents with a bounded number of parser steps (the reader
        // does not always advance past a broken document, so "load all" can
        // loop), then build the first one.
        {
            std::istringstream in(text);
            YAML::Parser parser(in);
            NullEvents ignore;
            // At most two steps: "name: a", "---", "name: b" makes both calls return true and is
            // refused. A syntax error met here throws and ends in the YAML::Exception clause.
            if (parser.HandleNextDocument(ignore) && parser.HandleNextDocument(ignore)) {
                return std::string("deserializing from YAML containing more than one document is not supported");
            }
        }
        // Load builds the first document only, so without the count above a second one would be
        // dropped without a word.
        YAML::Node root = YAML::Load(text);
        YamlReader reader(text);
        return reader.document(root);
    } catch (const YamlError& e) {
        return e.text;
    } catch (const YAML::Exception& e) {
        return std::string(e.what());
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

Result<YollConfig> load_yoll_config(const std::filesystem::path& path) {
    // Only a regular file of sensible size: a FIFO or a device under this
    // name must neither block nor feed the parser without end.
    auto data = fs::read_regular_file(path, fs::kProjectFileLimit);
    if (!data) {
        return YollError::config("Failed to read " + path.string() + ": " + YollError::os_error_text(data.error()));
    }
    // Comes before parsing, so bad bytes are reported as a failed read and not as a YAML error.
    if (!utf8::valid(data.value())) {
        return YollError::config("Failed to read " + path.string() + ": stream did not contain valid UTF-8");
    }
    auto parsed = parse_yoll_yaml(data.value());
    if (!parsed) return YollError::config("Failed to parse YAML: " + parsed.error());
    return std::move(parsed).value();
}

}  // namespace config
}  // namespace quorvala
