"""End-to-end test of answers that come long after their call: a message box the writer
leaves open and a model that keeps its answer back, each answered after more than the
engine's idle time (it lets its script context go after 10 s without a message), then the
writer types and the page calls again. The program must live through every round."""
import os
import time

from e2e import check, eq, wait_until
from test_assistant import MODEL, AnthropicServer, cloud_session, close_all, text_events
from test_local_ai import alive
from test_new_user import chooser_window, window_closed, xdotool
from test_session import CONTROL, END, editor_text, press, read, type_keys, wait_for
from test_news import tap

ROUNDS = 20
# The engine's idle time is 10 s; the model answers after 11 s, the box is closed after 12 s.
MODEL_HOLD_S = 11.0
BOX_HOLD_S = 12.0

START_BOTH = """
window.__late = {};
const bridge = window.__TAMSEL__;
const keep = (name) => [v => { window.__late[name] = ['ok', v]; }, e => { window.__late[name] = ['err', e]; }];
bridge.invoke('ai_command', {command: 'rephrase', text: 'It was a dark night.',
                             provider: 'anthropic', model: arguments[0]}).then(...keep('model'));
bridge.invoke('plugin:dialog|message', {message: 'Held open ' + arguments[1], title: 'Held open'})
  .then(...keep('box'));
return true;
"""


def test_answers_after_the_engine_idle_time(ctx):
    server = AnthropicServer()
    holder = {}
    s, keyring = None, None
    try:
        s, keyring = cloud_session(ctx, server, holder)
        pid = s.pid()
        one = os.path.join(holder["path"], "chapters", "001-one.md")
        for round_ in range(ROUNDS):
            server.script(("late", MODEL_HOLD_S, text_events("Night fell.")))
            s.run(START_BOTH, MODEL, round_)
            started = time.time()
            box = wait_until(lambda: chooser_window("Held open"), 10, step=0.2)
            check(box, f"round {round_}: no message box")
            # Nothing calls the program while both calls wait.
            time.sleep(max(0.0, BOX_HOLD_S - (time.time() - started)))
            xdotool("windowfocus", "--sync", box)
            xdotool("key", "Return")
            check(wait_until(lambda: window_closed(box), 5, step=0.1), f"round {round_}: the box stayed open")
            late = wait_until(lambda: s.run("const l = window.__late; return l.box && l.model ? l : null;"), 10)
            check(alive(pid), f"round {round_}: the program died after the late answers")
            check(late, f"round {round_}: answers {s.run('return window.__late')}")
            eq(late["box"], ["ok", "Ok"], f"round {round_}: the box's answer")
            check(late["model"][0] == "ok" and isinstance(late["model"][1], str) and late["model"][1],
                  f"round {round_}: the model's answer {late['model']}")
            # The writer types on; the page saves what was typed and calls the program again.
            tap(s, wait_for(s, ".cm-content"))
            press(s, CONTROL, END)
            word = f" r{round_}"
            type_keys(s, word)
            check(wait_until(lambda: word in (editor_text(s) or ""), 5), f"round {round_}: typed text not shown")
            check(wait_until(lambda: word in read(one), 10), f"round {round_}: typed text not saved: {read(one)!r}")
            ok, projects = s.invoke("list_projects")
            check(ok and alive(pid), f"round {round_}: list_projects after the round: {projects!r}")
    finally:
        close_all(s, keyring, server)


# Twenty rounds of twelve quiet seconds each: about four and a half minutes.
test_answers_after_the_engine_idle_time.time_limit = 420

TESTS = [test_answers_after_the_engine_idle_time]
