#!/usr/bin/env python3
"""The run report's page in a real browser: lays out the demo catalogue, runs UpdateDatabase on it
(a dry run, a real run in "new producer" mode, then one in "update producer" mode) with
UPDATE_DATABASE_REPORT=FILE.html, loads each page in Debian's chromium, headless, and reads the
DOM it dumps: one image per preview written, the flagged objects first with their reasons, every
failed row with its error line, no script error, and all of it row for row as the JSON report of
the same run says (the page carries that JSON inside).

  report_page_browser_test.py APP MDBTOOL MAKE_DEMO_CATALOGUE MODELS_DIR [--screenshot FILE]

Exit 0 when every check holds, 1 when one fails, 77 (skipped) where chromium or the loader
library's sample models are missing."""
import base64
import html.parser
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.children, self.text = tag, dict(attrs), parent, [], ""

    def classes(self):
        return self.attrs.get("class", "").split()

    def all_text(self):
        return self.text + "".join(c.all_text() for c in self.children)

    def find_all(self, pred):
        for c in self.children:
            if pred(c):
                yield c
            yield from c.find_all(pred)

    def by_id(self, ident):
        return next(self.find_all(lambda n: n.attrs.get("id") == ident), None)


class Tree(html.parser.HTMLParser):
    VOID = {"img", "meta", "input", "br", "hr", "link"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", [], None)
        self.at = self.root

    def handle_starttag(self, tag, attrs):
        node = Node(tag, attrs, self.at)
        self.at.children.append(node)
        if tag not in self.VOID:
            self.at = node

    def handle_endtag(self, tag):
        n = self.at
        while n is not None and n.tag != tag:
            n = n.parent
        if n is not None and n.parent is not None:
            self.at = n.parent

    def handle_data(self, data):
        # Text goes to the element it is in; mixed content keeps its order well enough here.
        if self.at.children:
            self.at.children[-1].tail = getattr(self.at.children[-1], "tail", "") + data
            self.at.text += data
        else:
            self.at.text += data


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def browser(args, out_dir):
    profile = tempfile.mkdtemp(prefix="chromium-", dir=out_dir)
    cmd = [CHROMIUM, "--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run", "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0"]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")  # chromium refuses to run as root with its sandbox
    done = subprocess.run(cmd + args, capture_output=True, timeout=120)
    shutil.rmtree(profile, ignore_errors=True)
    return done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def run(app, catalogue, operation, report, dry):
    env = dict(os.environ, UPDATE_DATABASE_HEADLESS="1", UPDATE_DATABASE_REPORT=report,
               UPDATE_DATABASE_BACKUP=os.path.join(os.path.dirname(report), "backups"))
    env.pop("UPDATE_DATABASE_DRY_RUN", None)
    if dry:
        env["UPDATE_DATABASE_DRY_RUN"] = "1"
    done = subprocess.run([app, catalogue["new"], catalogue["exe"], "Zidle", "Acme", operation], env=env,
                          capture_output=True, timeout=300)
    check(done.returncode in (0, 4), f"{operation} run: exit code {done.returncode}: {done.stderr[-500:]!r}")


def without_times(report):
    return {k: v for k, v in report.items() if k not in ("started", "ended")}


def check_page(name, page_file, update, dry):
    dom, log = browser(["--dump-dom", "file://" + page_file], os.path.dirname(page_file))
    tree = Tree()
    tree.feed(dom)
    doc = tree.root
    body = next(doc.find_all(lambda n: n.tag == "body"), None)
    if not check(body is not None, f"{name}: the browser gave no DOM ({log[-300:]!r})"):
        return None
    errors = [line for line in log.splitlines() if "CONSOLE" in line and ("Uncaught" in line or "Error" in line)]
    check(not errors, f"{name}: script errors: {errors}")
    check(body.attrs.get("data-skript") == "ok", f"{name}: the page's script did not run to its end")
    data = doc.by_id("zprava-json")
    if not check(data is not None, f"{name}: no JSON report inside the page"):
        return None
    report = json.loads(data.all_text())
    check(report["dry_run"] == dry, f"{name}: dry_run is {report['dry_run']}")

    # A dry run says so before anything else; a real run does not.
    first = next((c for c in body.children if c.tag not in ("script",)), None)
    banner = doc.by_id("zkusebni-beh")
    if dry:
        check(first is banner and banner is not None and "ZKUŠEBNÍ BĚH" in banner.all_text(),
              f"{name}: the dry run's banner is not the page's first element")
    else:
        check(banner is None, f"{name}: a real run's page has the dry-run banner")

    # One figure and one PNG per preview written; the flagged ones first, in the run's order.
    grid = doc.by_id("nahledy")
    figures = list(grid.find_all(lambda n: n.tag == "figure")) if grid else []
    previews = report["previews_written"]
    check(len(figures) == len(previews), f"{name}: {len(figures)} figures for {len(previews)} previews")
    check(sorted(f.attrs.get("data-nahled") for f in figures) == sorted(previews),
          f"{name}: the grid's previews are not the previews written")
    for f in figures:
        images = list(f.find_all(lambda n: n.tag == "img"))
        ok = len(images) == 1 and images[0].attrs.get("src", "").startswith("data:image/png;base64,")
        if check(ok, f"{name}: {f.attrs.get('data-nahled')}: not one PNG image"):
            png = base64.b64decode(images[0].attrs["src"].split(",", 1)[1])
            check(png.startswith(b"\x89PNG\r\n\x1a\n") and 200 < len(png) < 4000,
                  f"{name}: {f.attrs.get('data-nahled')}: {len(png)} bytes that are no preview PNG")
    suspicious = report["suspicious"]
    flagged = ["podezrely" in f.classes() for f in figures]
    check(flagged == [True] * len(suspicious) + [False] * (len(figures) - len(suspicious)),
          f"{name}: the flagged figures are not the first {len(suspicious)}")
    for f, s in zip(figures, suspicious):
        check(f.attrs.get("data-nahled") == s["preview"] and f.attrs.get("data-soubor") == s["SOUBOR"],
              f"{name}: flagged figure {f.attrs.get('data-soubor')} is not {s['SOUBOR']}")
        reasons = [li.all_text() for li in f.find_all(lambda n: n.tag == "li")]
        check(reasons == s["reasons"], f"{name}: {s['SOUBOR']}: reasons {reasons} != {s['reasons']}")
        e = s["extents"]
        if e is not None:
            sizes = next(f.find_all(lambda n: "rozmery" in n.classes())).all_text()
            check(sizes == f"{e['SIRKA']} × {e['HLOUBKA']} × {e['VYSKA']}", f"{name}: {s['SOUBOR']}: extents {sizes}")
    motor = [s for s in suspicious if s["SOUBOR"] == "Křeslo Motor"]
    check(motor and motor[0]["extents"] == {"SIRKA": 743384, "HLOUBKA": 268000, "VYSKA": 273013},
          f"{name}: Křeslo Motor is not flagged with its extents")

    # Every failed row with its error line, the rows without an object file, the error log.
    table = doc.by_id("chyby")
    rows = [r for r in table.find_all(lambda n: n.tag == "tr" and "chyba" in n.classes())] if table else []
    shown = [tuple(next(r.find_all(lambda n, c=c: c in n.classes())).all_text() for c in ("soubor", "radek"))
             for r in rows]
    check(shown == [(f["SOUBOR"], f["error"]) for f in report["rows_failed"]] and shown,
          f"{name}: failed rows {shown} != {report['rows_failed']}")
    skipped = doc.by_id("bez-objektu")
    items = [li.all_text() for li in skipped.find_all(lambda n: n.tag == "li")] if skipped else []
    check(items == report["rows_skipped_no_object"], f"{name}: rows without object {items}")
    log_node = doc.by_id("protokol")
    lines = log_node.all_text().splitlines() if log_node is not None and log_node.tag == "pre" else []
    check(lines == report["error_log"], f"{name}: error log {lines} != {report['error_log']}")
    copied = doc.by_id("obrazky")
    items = [li.all_text() for li in copied.find_all(lambda n: n.tag == "li")] if copied else []
    check(items == [f"{p['from']} → {p['to']}" for p in report["pictures_copied"]],
          f"{name}: folder pictures {items}")
    if update:
        # The demo's old previews lie outside the producer's folder, so none is removed there.
        removed = doc.by_id("odstranene-radky")
        items = [li.all_text() for li in removed.find_all(lambda n: n.tag == "li")] if removed else []
        check([i.split("  ")[0] for i in items] == [r["SOUBOR"] for r in report["rows_deleted"]] and items,
              f"{name}: rows removed {items}")
        for ident, member in (("odstranene-nahledy", "previews_deleted"), ("odstranene-adresare", "folders_removed")):
            node = doc.by_id(ident)
            check(node is not None, f"{name}: no #{ident} on an update run's page")
            items = [li.all_text() for li in node.find_all(lambda n: n.tag == "li")] if node else []
            check(items == report[member], f"{name}: {ident}: {items} != {report[member]}")
    return report


def main():
    args = sys.argv[1:]
    screenshot = None
    if "--screenshot" in args:
        i = args.index("--screenshot")
        screenshot = args[i + 1]
        del args[i:i + 2]
    app, mdbtool, make_demo, models = args
    if CHROMIUM is None:
        print("skipped: no chromium (Debian package chromium)")
        return 77
    if not os.path.isdir(models):
        print(f"skipped: no sample models in {models} (Debian package assimp-testmodels)")
        return 77
    with tempfile.TemporaryDirectory(prefix="report-page-") as tmp:
        out = os.path.join(tmp, "demo")
        exe = subprocess.run([sys.executable, make_demo, out, models, mdbtool], capture_output=True, text=True,
                             check=True).stdout.strip()
        catalogue = {"exe": exe, "new": os.path.join(out, "dodavka/new.mdb")}

        run(app, catalogue, "n", os.path.join(tmp, "plan.html"), dry=True)
        run(app, catalogue, "n", os.path.join(tmp, "plan.json"), dry=True)
        plan = check_page("dry run", os.path.join(tmp, "plan.html"), update=False, dry=True)
        if plan is not None:
            with open(os.path.join(tmp, "plan.json"), encoding="utf-8") as f:
                check(without_times(plan) == without_times(json.load(f)),
                      "the page's JSON is not what the JSON report of the same run holds")
        run(app, catalogue, "n", os.path.join(tmp, "new.html"), dry=False)
        check_page("new producer", os.path.join(tmp, "new.html"), update=False, dry=False)
        run(app, catalogue, "u", os.path.join(tmp, "update.html"), dry=False)
        check_page("update producer", os.path.join(tmp, "update.html"), update=True, dry=False)
        if screenshot:
            browser(["--window-size=1200,1500", "--screenshot=" + os.path.abspath(screenshot),
                     "file://" + os.path.join(tmp, "new.html")], tmp)
    for f in failures:
        print("FAILED:", f)
    print(f"{len(failures)} checks did not hold" if failures else "every check held")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
