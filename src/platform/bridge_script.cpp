/*
 * Produces the page's half of the bridge to the program. A call is posted as JSON text with the
 * token, and its reply is either the answer itself or a number standing for one that comes later.
 * Late answers and events both arrive through the deliver function, in the order the program
 * queued them. The token is filled in when the script is requested, so the stored text stays
 * constant.
 */
#include "platform/bridge_script.h"

namespace tamsel::platform {

namespace {
// Character code 35 is "#", which cannot begin a JSON answer, so the two kinds of reply cannot be
// confused. For "#12", an answer already in the early map settles the call at once; otherwise a
// promise waits under 12 until deliver gets [12, text]. Listeners are walked over a copy of the
// set, so a handler may unsubscribe while it runs, and one that throws does not stop the others.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.__TAMSEL__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tamsel;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = "@TOKEN@";
  const listeners = new Map();
  // Calls answered after their message: "#<number>" came back in place of the answer,
  // which follows through deliver(). An answer that came first waits here for its call.
  const waiting = new Map();
  const early = new Map();

  function settle(text) {
    const reply = JSON.parse(text);
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  function answered(text) {
    if (text.charCodeAt(0) !== 35) return settle(text);
    const number = Number(text.slice(1));
    const ready = early.get(number);
    if (ready !== undefined) {
      early.delete(number);
      return settle(ready);
    }
    return new Promise((resolve, reject) => {
      waiting.set(number, (late) => {
        try {
          resolve(settle(late));
        } catch (e) {
          reject(e);
        }
      });
    });
  }

  function invoke(cmd, args) {
    let bytes = false;
    let payload = args === undefined ? {} : args;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      bytes = true;
      payload = null;
    }
    let message;
    try {
      message = JSON.stringify({ token, cmd: String(cmd), args: payload, bytes });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(answered);
  }

  function listen(event, handler) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  function deliver(batch) {
    for (const [event, payload] of batch) {
      if (typeof event === "number") {
        const done = waiting.get(event);
        if (done) {
          waiting.delete(event);
          done(payload);
        } else {
          early.set(event, payload);
        }
        continue;
      }
      const set = listeners.get(event);
      if (!set) continue;
      for (const entry of Array.from(set)) {
        try {
          entry.handler(payload);
        } catch (e) {
          console.error("[Tamsel:bridge] listener of " + event + " failed", e);
        }
      }
    }
  }

  const api = Object.freeze({ invoke, listen });
  Object.defineProperty(window, "__TAMSEL__", { value: api, enumerable: false });
  Object.defineProperty(window, "__TAMSEL_DELIVER__", { value: deliver, enumerable: false });
})();
)JS";
}  // namespace

std::string bridge_script(std::string_view token) {
  std::string s(kScript);
  auto at = s.find("@TOKEN@");
  // 7 is the length of the placeholder, which must stay in the script: without it the position is
  // npos and replace throws. The token lands unescaped inside a JavaScript string, so it must hold
  // no quote, backslash or line break.
  s.replace(at, 7, token);
  return s;
}

}  // namespace tamsel::platform
