#include "tools/commands.hpp"

#include "tools/clipboard.hpp"
#include "tools/desktop.hpp"
#include "tools/git.hpp"
#include "tools/gitignore.hpp"
#include "tools/images.hpp"

namespace quorvala {

namespace {

template <typename T>
Reply to_reply(const Result<T>& r) {
    if (!r.ok()) return r.error();
    return reply(Json(r.value()));
}

Reply to_reply(const VoidResult& r) {
    if (!r.ok()) return r.error();
    return reply_null();
}

}  // namespace

void register_tool_commands(Dispatcher& d) {
    using namespace tools;
    // git and file reads take milliseconds: off the command worker. The
    // commands on one repository keep their order (a switch, then a read).
    const Placement repo{true, "dir"};
    const Placement slow{true, nullptr};

    d.add("get_git_branch", [](const Invocation&, const Args& a) { return to_reply(get_git_branch(a.text("dir"))); }, repo);
    d.add("get_git_branches",
          [](const Invocation&, const Args& a) { return to_reply(get_git_branches(a.text("dir"))); }, repo);
    d.add("switch_git_branch", [](const Invocation&, const Args& a) {
        std::string dir = a.text("dir");
        std::string branch = a.text("branch");
        return to_reply(switch_git_branch(dir, branch));
    }, repo);
    d.add("get_git_remote_url",
          [](const Invocation&, const Args& a) { return to_reply(get_git_remote_url(a.text("dir"))); }, repo);
    d.add("get_git_changes", [](const Invocation&, const Args& a) -> Reply {
        auto r = get_git_changes(a.text("dir"));
        if (!r) return r.error();
        return reply(r.value().to_json());
    }, repo);

    d.add("check_gitignore_yoll",
          [](const Invocation&, const Args& a) { return to_reply(check_gitignore_yoll(a.text("dir"))); }, repo);
    d.add("set_gitignore_yoll", [](const Invocation&, const Args& a) {
        std::string dir = a.text("dir");
        bool ignore = a.boolean("ignore");
        return to_reply(set_gitignore_yoll(dir, ignore));
    }, repo);

    d.add("list_project_images",
          [](const Invocation&, const Args& a) { return reply(Json(list_project_images(a.text("dir")))); }, repo);
    d.add("read_image_base64",
          [](const Invocation&, const Args& a) { return to_reply(read_image_base64(a.text("path"))); }, slow);

    d.add("copy_file_to_temp",
          [](const Invocation&, const Args& a) { return to_reply(copy_file_to_temp(a.text("sourcePath"))); }, slow);
    d.add("copy_image_to_clipboard", [](const Invocation& inv, const Args& a) {
        return to_reply(copy_image_to_clipboard(inv.app, a.text("path")));
    });
    d.add("read_clipboard_text", [](const Invocation& inv, const Args&) { return to_reply(read_clipboard_text(inv.app)); });
    d.add("read_clipboard_image",
          [](const Invocation& inv, const Args&) { return to_reply(read_clipboard_image(inv.app)); });
    d.add("save_clipboard_image", [](const Invocation&, const Args& a) {
        std::vector<uint8_t> data = a.bytes("data");
        std::string extension = a.text("extension");
        return to_reply(save_clipboard_image(data, extension));
    }, slow);

    d.add("open_in_editor", [](const Invocation&, const Args& a) {
        std::string path = a.text("path");
        std::string editor = a.text("editor");
        return to_reply(open_in_editor(path, editor));
    });
    d.add("reveal_in_finder",
          [](const Invocation&, const Args& a) { return to_reply(reveal_in_finder(a.text("path"))); });
    d.add("get_user_shell", [](const Invocation&, const Args&) { return reply(Json(get_user_shell())); });
}

}  // namespace quorvala
