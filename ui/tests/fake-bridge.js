// The recording fake of `window.__QUORVALA__` that every page test uses.
// Running this file installs a fresh fake: Playwright loads it into the page
// before any page script (page.addInitScript({ path })), and Vitest runs the
// same text in jsdom for each test (tests/unit/fakeBridge.ts).
// Tests steer it through `window.__fake`:
//   __fake.reply(cmd, valueOrFn)   answer a command (fn gets args; may return a Promise)
//   __fake.reject(cmd, text)       reject a command with an error text
//   __fake.calls                   every call: { cmd, args, at }, args as JSON (a channel
//                                  as "__CHANNEL__:id"); window, dialog, opener,
//                                  notification and event calls too, as "window.setTitle",
//                                  "event.listen", "event.emit" etc.
//   __fake.callsOf(cmd)            the args of every call of one command
//   __fake.clearCalls()            forget the calls so far
//   __fake.emit(name, payload)     broadcast a back-end event to the page's listeners, at once
//   __fake.dragDrop(payload)       a window drag-and-drop event {type, paths, position}
//   __fake.desktopTheme            the desktop's colour preference window.theme() answers ("dark")
//   __fake.setDesktopTheme(theme)  the desktop switches to "light" or "dark": the window's
//                                  theme listeners hear it at once
//   __fake.push(beeId, data)       output bytes (array, Uint8Array or text) into the bee's channel
//   __fake.channelFor(beeId)       the last channel handed over with spawn_bee / attach_channel
//                                  (its push(data) does what __fake.push does; its deliver(data)
//                                  resolves once the handler's promise settles; close() is
//                                  recorded as "channel.close")
//   __fake.listenerCount(name)     how many listeners an event has now
//   __fake.dialog.open / .ask      answers of the dialogs (value or fn(options)); message resolves
//   __fake.permission              the notification permission: "granted" (default), "denied", "default"
//   __fake.notifications           notifications sent: { title, body }
//   __fake.update                  what updater.check answers: null (default), an update
//                                  { rid, version, currentVersion, date, body }, or fn (may throw)
//   __fake.install                 fn run by updater.downloadAndInstall (may throw); resolves when unset
//   __fake.bridge                  the fake bridge itself
// Like the real bridge, the page's own `event.emit` reaches the listeners only
// after a round trip (a zero-delay timer), never inside the call. Like the
// back end, `kill_bee` reports the bee stopped (bee:status:{id}) before it
// answers, and the default `path_exists` says every path exists.
(function (root) {
  "use strict";
  const calls = [];
  const handlers = new Map();
  const listeners = new Map();
  const dragListeners = new Set();
  const themeListeners = new Set();
  const beeChannels = new Map();
  const notifications = [];
  let nextChannelId = 1;
  let nextListenerId = 1;

  function plain(value) {
    return JSON.parse(
      JSON.stringify(value === undefined ? null : value, (k, v) => {
        if (v && typeof v === "object" && v.__fakeChannel) return "__CHANNEL__:" + v.id;
        return v;
      }),
    );
  }

  function record(cmd, args) {
    calls.push({ cmd, args: plain(args ?? {}), at: Date.now() });
  }

  function toBytes(data) {
    if (data instanceof Uint8Array) return data;
    if (typeof data === "string") return new TextEncoder().encode(data);
    return Uint8Array.from(data || []);
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : null;
      this.__fakeChannel = true;
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
    close() {
      if (this.closed) return;
      this.closed = true;
      this.onmessage = null;
      record("channel.close", { id: this.id });
    }
    /** Output into this channel, as the back end would send it. */
    push(data) {
      if (typeof this.onmessage !== "function") return false;
      this.onmessage(toBytes(data));
      return true;
    }
    /** The same, resolving once the page has taken the output in (the handler's promise settled). */
    deliver(data) {
      if (typeof this.onmessage !== "function") return Promise.resolve(false);
      return Promise.resolve(this.onmessage(toBytes(data))).then(() => true);
    }
  }

  const defaults = {
    load_settings: () => Promise.reject("Config error: Failed to read settings: No such file or directory (os error 2)"),
    save_settings: () => null,
    get_bee_status: (a) => Promise.reject("Process not found: " + a.beeId),
    // Every shell terminal is at its prompt unless a test says otherwise.
    is_bee_busy: () => false,
    spawn_bee: (a) => ({
      id: a.beeId,
      name: a.name,
      command: a.config && a.config.command,
      workingDir: (a.config && a.config.working_dir) || null,
      status: "running",
      exitCode: null,
      pid: 4242,
      group: null,
    }),
    attach_channel: () => [],
    kill_bee: (a) =>
      Promise.resolve().then(() => {
        deliver("bee:status:" + a.beeId, { beeId: a.beeId, status: "stopped", exitCode: null });
        return null;
      }),
    write_pty: () => null,
    resize_pty: () => null,
    get_user_shell: () => "/bin/bash",
    load_yoll_config: (a) => Promise.reject("Config error: Failed to read " + a.path + ": No such file or directory (os error 2)"),
    create_yoll_config: () => null,
    read_yoll_config_text: (a) => Promise.reject("Config error: Failed to read " + a.path + ": No such file or directory (os error 2)"),
    update_yoll_config: (a) => Promise.reject("Config error: Failed to read " + a.path + ": No such file or directory (os error 2)"),
    set_token_tracking_enabled: () => null,
    path_exists: () => true,
  };

  function answer(cmd, args) {
    const h = handlers.has(cmd) ? handlers.get(cmd) : defaults[cmd];
    if (h === undefined) return Promise.resolve(null);
    try {
      return Promise.resolve(typeof h === "function" ? h(args) : h);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function deliver(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of [...set.values()]) {
      try {
        fn({ event: name, payload: payload === undefined ? null : payload, id: 0 });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const dialog = { open: null, ask: true };

  const bridge = {
    invoke(cmd, args) {
      args = args || {};
      record(cmd, args);
      if ((cmd === "spawn_bee" || cmd === "attach_channel") && args.channel && args.channel.__fakeChannel) {
        beeChannels.set(String(args.beeId), args.channel);
      }
      return answer(cmd, args);
    },
    Channel,
    event: {
      listen(name, handler) {
        record("event.listen", { name });
        if (!listeners.has(name)) listeners.set(name, new Map());
        const id = nextListenerId++;
        listeners.get(name).set(id, handler);
        return Promise.resolve(() => {
          const set = listeners.get(name);
          if (set) set.delete(id);
        });
      },
      emit(name, payload) {
        record("event.emit", { name, payload });
        setTimeout(() => deliver(name, payload), 0);
        return Promise.resolve();
      },
    },
    window: {
      setTitle: (title) => (record("window.setTitle", { title }), Promise.resolve()),
      setTheme: (theme) => (record("window.setTheme", { theme }), Promise.resolve()),
      startDragging: () => (record("window.startDragging", {}), Promise.resolve()),
      toggleMaximize: () => (record("window.toggleMaximize", {}), Promise.resolve()),
      onDragDropEvent(handler) {
        record("window.onDragDropEvent", {});
        dragListeners.add(handler);
        return Promise.resolve(() => dragListeners.delete(handler));
      },
      theme: () => (record("window.theme", {}), Promise.resolve(fake.desktopTheme)),
      onThemeChanged(handler) {
        record("window.onThemeChanged", {});
        themeListeners.add(handler);
        return Promise.resolve(() => themeListeners.delete(handler));
      },
    },
    dialog: {
      open(options) {
        record("dialog.open", options || {});
        const a = dialog.open;
        return Promise.resolve(typeof a === "function" ? a(options) : a);
      },
      message(text, options) {
        record("dialog.message", { text, options: options || {} });
        return Promise.resolve();
      },
      ask(text, options) {
        record("dialog.ask", { text, options: options || {} });
        const a = dialog.ask;
        return Promise.resolve(typeof a === "function" ? a(text, options) : a);
      },
    },
    opener: {
      openUrl(url) {
        record("opener.openUrl", { url });
        return Promise.resolve();
      },
    },
    notification: {
      isPermissionGranted: () => Promise.resolve(fake.permission === "granted"),
      requestPermission: () => Promise.resolve(fake.permission),
      sendNotification(options) {
        record("notification.send", options);
        notifications.push({ title: options.title, body: options.body });
      },
    },
    updater: {
      check() {
        record("updater.check", {});
        return Promise.resolve().then(() => (typeof fake.update === "function" ? fake.update() : fake.update));
      },
      downloadAndInstall(rid) {
        record("updater.downloadAndInstall", { rid });
        return Promise.resolve().then(() => (typeof fake.install === "function" ? fake.install(rid) : undefined));
      },
    },
    process: {
      exit: (code) => (record("process.exit", { code }), Promise.resolve()),
      relaunch: () => (record("process.relaunch", {}), Promise.resolve()),
    },
    app: {
      getVersion: () => Promise.resolve("0.1.0"),
      getName: () => Promise.resolve("Quorvala"),
    },
  };

  const fake = {
    bridge,
    calls,
    notifications,
    dialog,
    permission: "granted",
    update: null,
    install: null,
    desktopTheme: "dark",
    setDesktopTheme(theme) {
      fake.desktopTheme = theme;
      for (const fn of [...themeListeners]) fn({ event: "quorvala://theme-changed", payload: theme, id: 0 });
    },
    reply(cmd, value) {
      handlers.set(cmd, value);
    },
    reject(cmd, text) {
      handlers.set(cmd, () => Promise.reject(text));
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    clearCalls() {
      calls.length = 0;
    },
    emit(name, payload) {
      deliver(name, payload);
    },
    dragDrop(payload) {
      for (const fn of [...dragListeners]) fn({ event: "drag-drop", payload, id: 0 });
    },
    channelFor(beeId) {
      return beeChannels.get(beeId) || null;
    },
    push(beeId, data) {
      const ch = beeChannels.get(beeId);
      return ch ? ch.push(data) : false;
    },
    listenerCount(name) {
      const set = listeners.get(name);
      return set ? set.size : 0;
    },
  };

  Object.defineProperty(root, "__QUORVALA__", { value: bridge, configurable: true, writable: true });
  Object.defineProperty(root, "__fake", { value: fake, configurable: true, writable: true });
})(typeof window !== "undefined" ? window : globalThis);
