#include "shell/run.hpp"

#include "core/process.hpp"
#include "core/thread.hpp"
#include "shell/shell_app.hpp"
#include "shell/updater/install.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace quorvala::shell {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<Context> ctx;
    std::string error;
};

// Builds the context on a thread of its own with an 8 MiB stack and waits.
Context build_context_on_big_stack() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            thread::set_name("context-build");
            auto* job = static_cast<ContextJob*>(p);
            try {
                job->ctx.emplace(build_context());
            } catch (const std::exception& e) {
                job->error = e.what();
            } catch (...) {
                job->error = "unknown failure";
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::fflush(stderr);
        std::_Exit(101);
    }
    pthread_join(thread, nullptr);
    if (!job.ctx) {
        std::fprintf(stderr, "the generated application context failed while being created: %s\n", job.error.c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*job.ctx);
}

// Starts the executable this process was started from; after an update that
// is the new file at the same path.
void relaunch_self() {
    const auto& exe = updater::running_executable();
    if (exe.empty()) return;
    process::SpawnOptions opts;
    opts.argv = {exe.string()};
    opts.new_session = true;
    opts.stdout_mode = process::Stdio::Inherit;
    opts.stderr_mode = process::Stdio::Inherit;
    (void)process::spawn(opts);
}

}  // namespace

void run(Startup startup) {
    std::signal(SIGPIPE, SIG_IGN);
    // Where this executable lives, before an update can replace it.
    (void)updater::running_executable();

    Context ctx = build_context_on_big_stack();

    // Building the application: without a display there is none.
    g_set_prgname(ctx.manifest.identifier.c_str());
    g_set_application_name(ctx.manifest.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while building the application: cannot open the display (is DISPLAY set?)\n");
        std::fflush(stderr);
        std::_Exit(101);
    }

    auto app = std::make_shared<ShellApp>(std::move(ctx), std::move(startup.dispatcher),
                                          std::move(startup.close_requested));
    register_plugins(*app);
    app->create_window();

    // The setup step runs once the loop is up and the window exists.
    if (startup.setup) app->run_on_main([setup = std::move(startup.setup), app] { setup(app); });

    // A termination signal ends the loop the same way the window does, so the
    // exit path below still kills every bee.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            sig,
            [](gpointer p) -> gboolean {
                auto* s = static_cast<std::pair<ShellApp*, int>*>(p);
                s->first->quit(128 + s->second);
                return G_SOURCE_CONTINUE;
            },
            new std::pair<ShellApp*, int>(app.get(), sig));
    }

    gtk_main();

    // Exit: every bee is killed (and what ignores SIGTERM is SIGKILLed) before
    // the process ends.
    if (startup.exiting) startup.exiting(app);
    if (app->relaunch_requested()) relaunch_self();
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads still run: leave without running static destructors.
    std::_Exit(app->exit_code());
}

}  // namespace quorvala::shell
