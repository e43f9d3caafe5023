"""The crew centre's EFB as web pages, for the windows that show it.

`/efb` is the EFB's start page: its `airline` argument shown, a link to a page elsewhere
(`state["efb_away"]`) and one to a second EFB page. `/efb/app?code=C` is where a one-time app
link lands: two forms, a decoy with another code first, then the one with `C`; posting the
right one (`/efb/app/confirm`) keeps the code in `state["efb_confirmed"]` and sends the browser
on to `/efb`. Codes come from `new_code` (the API's `efb/app-link`) and work once.
"""

import html
import urllib.parse


def new_code(st):
    codes = st.setdefault("efb_codes", [])
    code = "efb-%d" % (len(codes) + 1)
    codes.append(code)
    return code


def _page(title, body):
    return ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title></head>"
            "<body style='margin:0;font:16px sans-serif;background:#fff;color:#000'>"
            "<main id='efb'>%s</main></body></html>" % (html.escape(title), body))


def answer(rec, st):
    """(status, html, location) for a request to an EFB page; call with the state's lock held."""
    path = rec["path"]
    args = rec["args"]
    if path == "/efb" and rec["method"] == "GET":
        airline = args.get("airline", "")
        away = st.get("efb_away", "https://elsewhere.example/page")
        return 200, _page("Norvane EFB", (
            "<h1>Norvane EFB</h1><p id='airline'>%s</p>"
            "<p><a id='away' href='%s'>Weather elsewhere</a></p>"
            "<p><a id='more' href='/efb/briefing'>Briefing</a></p>"
            % (html.escape(airline), html.escape(away, quote=True)))), None
    if path == "/efb/briefing" and rec["method"] == "GET":
        return 200, _page("Briefing", "<h1 id='briefing'>Briefing</h1>"), None
    if path == "/efb/app" and rec["method"] == "GET":
        code = args.get("code", "")
        return 200, _page("Signing in", (
            "<form id='decoy' method='post' action='/efb/app/confirm'>"
            "<input name='code' value='not-%s'></form>"
            "<form id='confirm' method='post' action='/efb/app/confirm'>"
            "<input name='code' value='%s'><button name='submit'>Continue</button></form>"
            % (html.escape(code, quote=True), html.escape(code, quote=True)))), None
    if path == "/efb/app/confirm" and rec["method"] == "POST":
        form = dict(urllib.parse.parse_qsl(rec.get("body_text") or "", keep_blank_values=True))
        code = form.get("code", "")
        st.setdefault("efb_confirmed", []).append(code)
        codes = st.setdefault("efb_codes", [])
        if code not in codes:
            return 403, _page("Not signed in", "<h1>That link has expired.</h1>"), None
        codes.remove(code)
        return 303, "", "/efb"
    return 404, _page("Not found", "<h1>Not found</h1>"), None
