#include "core/json.hpp"

namespace quorvala::json {

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OrderedJson& v) { return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }
std::string dump_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

template <typename J>
static std::optional<J> parse_impl(std::string_view text, std::string* error) {
    try {
        return J::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::optional<Json> parse(std::string_view text, std::string* error) { return parse_impl<Json>(text, error); }
std::optional<OrderedJson> parse_ordered(std::string_view text, std::string* error) {
    return parse_impl<OrderedJson>(text, error);
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string: return "string " + dump(v);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::number_float: return "floating point `" + dump(v) + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + dump(v) + "`";
        default: return "value";
    }
}

std::string type_mismatch(const Json& v, const char* expected) {
    return "invalid type: " + describe(v) + ", expected " + expected;
}

}  // namespace quorvala::json
