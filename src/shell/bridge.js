// The page bridge: window.__QUORVALA__, injected by the window shell into the
// main window's page before any of the page's own scripts run. Its contract
// is ui/src/lib/quorvala-bridge.d.ts.
(() => {
  "use strict";
  if (window.__QUORVALA__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvala;
  if (!handler) return;

  // A large message (a big paste) goes in parts, one per task, so that the
  // window's thread takes each in briefly and goes on with its other work in
  // between; "\x01" starts a part that more follow, "\x02" the last one.
  // Messages wait behind one that is still going out, so they keep their order.
  const PART = 1 << 20;
  const outgoing = [];
  let partsGoing = false;
  function sendParts() {
    const text = outgoing[0];
    let from = 0;
    const next = () => {
      let to = Math.min(text.length, from + PART);
      // Never split a character's surrogate pair.
      if (to < text.length && (text.charCodeAt(to - 1) & 0xfc00) === 0xd800) to--;
      const last = to >= text.length;
      handler.postMessage((last ? "\x02" : "\x01") + text.slice(from, to));
      from = to;
      if (!last) {
        setTimeout(next, 0);
        return;
      }
      outgoing.shift();
      while (outgoing.length && outgoing[0].length <= PART) handler.postMessage(outgoing.shift());
      if (outgoing.length) setTimeout(sendParts, 0);
      else partsGoing = false;
    };
    next();
  }
  const post = (header, body) => {
    const text = JSON.stringify(header) + "\n" + body;
    if (!partsGoing && text.length <= PART) {
      handler.postMessage(text);
      return;
    }
    outgoing.push(text);
    if (!partsGoing) {
      partsGoing = true;
      sendParts();
    }
  };

  // ---- base64 → bytes -------------------------------------------------------
  const B64 = new Uint8Array(128);
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/".split("").forEach((c, i) => {
    B64[c.charCodeAt(0)] = i;
  });
  const fromBase64Slow = (s) => {
    let n = s.length;
    while (n > 0 && s.charCodeAt(n - 1) === 61) n--;
    const out = new Uint8Array((n * 3) >> 2);
    let o = 0, i = 0;
    for (; i + 4 <= n; i += 4) {
      const v = (B64[s.charCodeAt(i)] << 18) | (B64[s.charCodeAt(i + 1)] << 12) |
                (B64[s.charCodeAt(i + 2)] << 6) | B64[s.charCodeAt(i + 3)];
      out[o++] = v >> 16; out[o++] = (v >> 8) & 255; out[o++] = v & 255;
    }
    if (n - i === 2) {
      out[o++] = ((B64[s.charCodeAt(i)] << 2) | (B64[s.charCodeAt(i + 1)] >> 4)) & 255;
    } else if (n - i === 3) {
      const v = (B64[s.charCodeAt(i)] << 12) | (B64[s.charCodeAt(i + 1)] << 6) | B64[s.charCodeAt(i + 2)];
      out[o++] = (v >> 10) & 255; out[o++] = (v >> 2) & 255;
    }
    return out;
  };
  const fromBase64 = typeof Uint8Array.fromBase64 === "function" ? (s) => Uint8Array.fromBase64(s) : fromBase64Slow;
  const toBase64 = (bytes) => {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };

  // ---- invocations -----------------------------------------------------------
  let nextCall = 1;
  const calls = new Map();
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      let kind = "json";
      let body;
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          kind = "bytes";
          const view = args instanceof ArrayBuffer ? new Uint8Array(args)
            : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
          body = toBase64(view);
        } else {
          body = JSON.stringify(args === undefined ? {} : args);
          if (body === undefined) body = "null";
        }
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      calls.set(id, { resolve, reject });
      try {
        post({ id, cmd: String(cmd), kind }, body);
      } catch (e) {
        calls.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  // ---- output channels ---------------------------------------------------------
  // The shell counts a channel's bytes against its window until the page says
  // it has taken them in: at once for a handler that returns nothing, or once
  // the promise it returns settles (a terminal has parsed the output). So a
  // bee is paced by what the page consumes. The page says so in few messages:
  // at once when much is waiting to be said, else a little later, all
  // channels in one. Closing a channel lets go of it on both sides.
  const ACK_AT = 256 * 1024;
  const ACK_DELAY_MS = 50;
  let nextChannel = 1;
  const channels = new Map();
  const taken = new Map(); // channel id -> bytes taken in, not yet told
  let takenBytes = 0;
  let ackTimer = 0;
  function sendAcks() {
    if (ackTimer) clearTimeout(ackTimer);
    ackTimer = 0;
    takenBytes = 0;
    if (taken.size === 0) return;
    const body = Array.from(taken, ([id, n]) => id + ":" + n).join(",");
    taken.clear();
    try {
      post({ id: 0, kind: "ack" }, body);
    } catch (e) {
      // the shell is gone with the page
    }
  }
  function tookIn(ch, n) {
    if (channels.get(ch.id) !== ch) return; // closed: the shell forgot it
    taken.set(ch.id, (taken.get(ch.id) || 0) + n);
    takenBytes += n;
    if (takenBytes >= ACK_AT) sendAcks();
    else if (!ackTimer) ackTimer = setTimeout(sendAcks, ACK_DELAY_MS);
  }
  class Channel {
    constructor(onmessage) {
      Object.defineProperty(this, "id", { value: nextChannel++, enumerable: true });
      this.onmessage = typeof onmessage === "function" ? onmessage : null;
      channels.set(this.id, this);
      post({ id: this.id, kind: "channel" }, "");
    }
    close() {
      if (channels.get(this.id) !== this) return;
      channels.delete(this.id);
      taken.delete(this.id);
      this.onmessage = null;
      try {
        post({ id: this.id, kind: "close" }, "");
      } catch (e) {
        // the shell is gone with the page
      }
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }

  // ---- events ------------------------------------------------------------------
  let nextListener = 1;
  const listeners = new Map(); // event name -> Map(listener id -> handler)
  function listen(name, handler) {
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    const unlisten = () => {
      const m = listeners.get(name);
      if (m) {
        m.delete(id);
        if (m.size === 0) listeners.delete(name);
      }
    };
    return Promise.resolve(unlisten);
  }
  function dispatchEvent(name, payload) {
    const m = listeners.get(name);
    if (!m) return;
    for (const [id, h] of Array.from(m)) {
      try {
        h({ event: name, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // ---- deliveries from the shell --------------------------------------------
  // One batch: `h` is the JSON array of its items, `d` the base64 of the bytes
  // of its channel runs, one after another in item order.
  function deliver(h, d) {
    const items = JSON.parse(h);
    const bytes = d ? fromBase64(d) : null;
    let off = 0;
    for (const it of items) {
      if (it.t === "r") {
        const c = calls.get(it.id);
        if (!c) continue;
        calls.delete(it.id);
        if (it.ok) c.resolve(it.v);
        else c.reject(it.v);
      } else if (it.t === "e") {
        dispatchEvent(it.n, it.p);
      } else if (it.t === "c") {
        const ch = channels.get(it.id);
        for (const len of it.l) {
          const chunk = bytes.subarray(off, off + len);
          off += len;
          if (!ch) continue;
          let r;
          try {
            r = ch.onmessage ? ch.onmessage(chunk) : undefined;
          } catch (e) {
            console.error(e);
          }
          if (r && typeof r.then === "function") {
            const done = () => tookIn(ch, len);
            r.then(done, done);
          } else {
            tookIn(ch, len);
          }
        }
      }
    }
  }

  const win = (op, args) => invoke("plugin:window|" + op, Object.assign({ label: "main" }, args || {}));
  const bridge = {
    invoke,
    Channel,
    event: {
      listen,
      emit: (name, payload) => invoke("plugin:event|emit", { event: name, payload: payload === undefined ? null : payload }).then(() => undefined),
    },
    window: {
      setTitle: (title) => win("set_title", { value: String(title) }).then(() => undefined),
      setTheme: (theme) => win("set_theme", { value: theme === undefined ? null : theme }).then(() => undefined),
      startDragging: () => win("start_dragging").then(() => undefined),
      toggleMaximize: () => win("internal_toggle_maximize").then(() => undefined),
      onDragDropEvent: (handler) => listen("quorvala://drag-drop", handler),
      theme: () => win("theme"),
      onThemeChanged: (handler) => listen("quorvala://theme-changed", handler),
    },
    dialog: {
      open: (options) => invoke("plugin:dialog|open", { options: options || {} }),
      message: (text, options) =>
        invoke("plugin:dialog|message", Object.assign({}, options || {}, { message: String(text), buttons: "Ok" })).then(() => undefined),
      ask: (text, options) =>
        invoke("plugin:dialog|message", Object.assign({}, options || {}, { message: String(text), buttons: "YesNo" })),
    },
    opener: {
      openUrl: (url) => invoke("plugin:shell|open", { path: String(url) }).then(() => undefined),
    },
    notification: {
      isPermissionGranted: () => invoke("plugin:notification|is_permission_granted"),
      requestPermission: () => invoke("plugin:notification|request_permission"),
      sendNotification: (options) => {
        const o = typeof options === "string" ? { title: options } : options || {};
        invoke("plugin:notification|notify", { options: { title: String(o.title || ""), body: o.body == null ? "" : String(o.body) } })
          .catch((e) => console.error(e));
      },
    },
    updater: {
      check: () => invoke("plugin:updater|check"),
      downloadAndInstall: (rid) => invoke("plugin:updater|download_and_install", { rid }).then(() => undefined),
    },
    process: {
      exit: (code) => invoke("plugin:process|exit", { code: code === undefined ? 0 : code }).then(() => undefined),
      relaunch: () => invoke("plugin:process|restart").then(() => undefined),
    },
    app: {
      getVersion: () => invoke("plugin:app|version"),
      getName: () => invoke("plugin:app|name"),
    },
  };
  Object.defineProperty(bridge, "__deliver", { value: deliver });
  Object.defineProperty(window, "__QUORVALA__", { value: Object.freeze(bridge), enumerable: false });

  // The opener takes over clicks on target="_blank" links to the outside.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const a = e.target && e.target.closest ? e.target.closest("a") : null;
    if (!a || a.target !== "_blank") return;
    const href = a.href || "";
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    e.preventDefault();
    invoke("plugin:shell|open", { path: href }).catch(() => {});
  });

  // The dialog plugin stands in for the page's alert and confirm.
  window.alert = (message) => {
    bridge.dialog.message(String(message)).catch(() => {});
  };
  window.confirm = (message) => invoke("plugin:dialog|confirm", { message: String(message) });
})();
