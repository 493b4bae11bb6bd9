// The run report as a page to look at: one HTML file that needs nothing beside it (styles, the
// small filter script and every preview, as a PNG data URI, are inside), in Czech. The objects
// that look wrong come first in the grid of previews, each with its reasons; the JSON text of the
// same record lists them as "suspicious" in the same order.
//
// What a reader or a test looks for carries a class or a data- attribute: the grid #nahledy of
// figure.nahled (data-soubor, data-nahled; .podezrely with ul.duvody), the failed rows
// tr.chyba in #chyby (td.soubor, td.radek), and #zkusebni-beh at the top of a dry run's page.
#include <cstdio>

#include "engine/bitmap_tree.h"
#include "engine/run_report.h"

namespace engine {
namespace {

std::string Html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Seconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds < 0 ? 0.0 : seconds);
  std::string t = buf;
  for (char& ch : t) {
    if (ch == '.') ch = ',';
  }
  return t;
}

// The summary line a batch job ends with, from the same counts; the time is the record's.
std::string SummaryLine(const RunCounts& c, double seconds) {
  const auto n = [](int v) { return std::to_string(v); };
  return "Souhrn: záznamů " + n(c.rows) + " (importováno " + n(c.imported) + ", bez souboru objektu " +
         n(c.without_object) + ", s chybou " + n(c.failed) + "); náhledů zapsáno " + n(c.previews) +
         ", obrázků adresářů zkopírováno " + n(c.pictures) + "; odstraněno záznamů " + n(c.rows_removed) +
         ", náhledů " + n(c.previews_removed) + ", adresářů " + n(c.folders_removed) + "; čas " + Seconds(seconds) +
         " s";
}

// The folder of a preview below the bitmap tree (the object's folder below the object tree);
// the whole folder where it lies elsewhere.
std::string FolderOf(const std::string& path, const std::string& bitmap_tree) {
  const size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (!bitmap_tree.empty() && folder.compare(0, bitmap_tree.size(), bitmap_tree) == 0) {
    folder = folder.substr(bitmap_tree.size());
    return folder.empty() ? "/" : folder;
  }
  return folder;
}

// content-visibility spares the browser the layout of the figures out of sight: a page of
// thousands of previews opens at once.
constexpr char kStyle[] = R"(<style>
body{font-family:"DejaVu Sans",Arial,sans-serif;margin:1.5em;color:#222;background:#fff}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #ccc}
#zkusebni-beh{background:#fff3c4;border:2px solid #d9a400;padding:.6em 1em;font-weight:bold;font-size:1.1em}
table{border-collapse:collapse}td,th{text-align:left;padding:.15em .8em .15em 0;vertical-align:top}
#uloha th{font-weight:normal;color:#555}#souhrn{font-weight:bold}
#chyby td,#chyby th{border-bottom:1px solid #eee}.radek{font-family:monospace}
#nahledy{display:grid;grid-template-columns:repeat(auto-fill,minmax(11em,1fr));gap:.6em}
.nahled{content-visibility:auto;contain-intrinsic-size:auto 11em auto 10em;margin:0;padding:.4em;border:1px solid #ddd;border-radius:4px;font-size:.8em;overflow-wrap:anywhere}
.nahled img,.nahled .bez-obrazku{display:block;width:64px;height:64px;margin:0 auto .3em;image-rendering:pixelated}
.bez-obrazku{background:#eee;color:#900;font-size:.8em;text-align:center}
.nahled.podezrely{border:2px solid #c00;background:#fff0f0}
.soubor{font-weight:bold;display:block}.rozmery,.slozka{display:block;color:#555}
.duvody{margin:.3em 0 0;padding-left:1.2em;color:#a00}
.skryty{display:none}pre{white-space:pre-wrap;background:#f6f6f6;padding:.5em}
</style>)";

// The filter over the grid; it marks the page once it ran, so that a reader of the DOM sees that
// no script error stopped it.
constexpr char kScript[] = R"(<script>
(function () {
  var input = document.getElementById('filtr');
  var items = document.querySelectorAll('#nahledy .nahled');
  input.addEventListener('input', function () {
    var q = input.value.toLowerCase();
    for (var i = 0; i < items.length; i++) {
      var t = (items[i].dataset.soubor + ' ' + items[i].dataset.nahled).toLowerCase();
      items[i].classList.toggle('skryty', q !== '' && t.indexOf(q) < 0);
    }
  });
  document.body.dataset.skript = 'ok';
})();
</script>)";

class Page {
 public:
  void Add(const std::string& html) { out_ += html; }
  void Heading(const std::string& id, const std::string& title, size_t count) {
    out_ += "<h2 id=\"" + id + "-nadpis\">" + Html(title) + " (" + std::to_string(count) + ")</h2>\n";
  }
  // A list of texts, or "žádné".
  void List(const std::string& id, const std::vector<std::string>& items) {
    if (items.empty()) {
      out_ += "<p id=\"" + id + "\" class=\"prazdne\">žádné</p>\n";
      return;
    }
    out_ += "<ul id=\"" + id + "\">\n";
    for (const std::string& item : items) out_ += "<li>" + Html(item) + "</li>\n";
    out_ += "</ul>\n";
  }
  std::string& out() { return out_; }
  std::string Text() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::string RunReport::Page(const RunCounts& counts, const std::string& json) const {
  class Page page;
  const bool update = job_.IsUpdateProducer();
  size_t flagged = 0;
  for (const Preview& p : previews_) flagged += p.reasons.empty() ? 0 : 1;

  page.Add("<!DOCTYPE html>\n<html lang=\"cs\">\n<head>\n<meta charset=\"utf-8\">\n<title>Zpráva o běhu: " +
           Html(job_.table_name) + ", " + Html(job_.producer) + (dry_run_ ? " (zkušební běh)" : "") + "</title>\n");
  page.Add(kStyle);
  page.Add("\n</head>\n<body data-zkusebni-beh=\"" + std::string(dry_run_ ? "ano" : "ne") + "\">\n");
  if (dry_run_) {
    page.Add("<p id=\"zkusebni-beh\">ZKUŠEBNÍ BĚH: nic nebylo změněno. Zpráva ukazuje, co by skutečný běh "
             "udělal.</p>\n");
  }
  page.Add("<h1>Update databáze: zpráva o běhu</h1>\n<table id=\"uloha\">\n");
  const auto row = [&page](const std::string& label, const std::string& value) {
    page.Add("<tr><th>" + Html(label) + "</th><td>" + Html(value) + "</td></tr>\n");
  };
  row("Režim", update ? "Update výrobce" : "Nový výrobce");
  row("Tabulka", job_.table_name);
  row("Výrobce", job_.producer);
  row("Nová databáze", new_db_);
  row("Aplikace", app_exe_);
  row("Databáze katalogu", job_.data_file);
  row("Složka objektů", job_.object_dir);
  row("Strom náhledů", BitmapFolder(job_));
  row("Složka náhledů výrobce", bitmap_root_);
  row("Začátek (UTC)", UtcTimeText(started_));
  row("Konec (UTC)", UtcTimeText(ended_));
  row("Návratový kód", std::to_string(exit_code_));
  if (interrupted_) row("Přerušeno", "ano, signálem k ukončení");
  if (!failure_.empty()) row("Selhání", failure_);
  const double seconds = std::chrono::duration<double>(ended_ - started_).count();
  page.Add("</table>\n<p id=\"souhrn\">" + Html(SummaryLine(counts, seconds)) + "</p>\n");
  page.Add("<p id=\"podezrele-souhrn\">Podezřelé objekty: " + std::to_string(flagged) +
           (flagged ? " (v mřížce náhledů jsou první, s důvodem)" : "") + "</p>\n");

  page.Heading("nahledy", "Náhledy", previews_.size());
  page.Add("<p><input id=\"filtr\" type=\"search\" placeholder=\"Hledat podle SOUBOR nebo složky\" "
           "size=\"40\"></p>\n<div id=\"nahledy\">\n");
  const std::string bitmap_tree = BitmapFolder(job_);
  std::string& out = page.out();
  size_t pictures_size = 0;
  for (const Preview& p : previews_) pictures_size += p.picture.size() + 2 * p.path.size() + 300;
  out.reserve(out.size() + pictures_size + 65536);
  const auto figure = [this, &out, &bitmap_tree](const Preview& p) {
    const std::string file = Html(p.file);
    out += "<figure class=\"nahled";
    if (!p.reasons.empty()) out += " podezrely";
    out += "\" data-soubor=\"";
    out += file;
    out += "\" data-nahled=\"";
    out += Html(p.path);
    out += "\">";
    if (!p.picture.empty()) {
      out += p.picture;
      out += file;
      out += "\">";
    } else {
      out += "<div class=\"bez-obrazku\">";
      out += p.read || !pictures_ ? "bez obrázku" : "náhled nelze přečíst";
      out += "</div>";
    }
    out += "<figcaption><span class=\"soubor\">";
    out += file;
    out += "</span><span class=\"rozmery\">";
    if (p.extents) {
      const Extents& e = *p.extents;
      out += std::to_string(e[0]) + " × " + std::to_string(e[1]) + " × " + std::to_string(e[2]);
    } else {
      out += "rozměry neuloženy";
    }
    out += "</span><span class=\"slozka\">";
    out += Html(FolderOf(p.path, bitmap_tree));
    out += "</span>";
    if (!p.reasons.empty()) {
      out += "<ul class=\"duvody\">";
      for (const std::string& why : p.reasons) out += "<li>" + Html(why) + "</li>";
      out += "</ul>";
    }
    out += "</figcaption></figure>\n";
  };
  for (const Preview& p : previews_) {
    if (!p.reasons.empty()) figure(p);
  }
  for (const Preview& p : previews_) {
    if (p.reasons.empty()) figure(p);
  }
  page.Add("</div>\n");

  page.Heading("chyby", "Řádky s chybou", failed_.size());
  if (failed_.empty()) {
    page.Add("<p id=\"chyby\" class=\"prazdne\">žádné</p>\n");
  } else {
    page.Add("<table id=\"chyby\">\n<tr><th>SOUBOR</th><th>Řádek chybového protokolu</th></tr>\n");
    for (const auto& [file, line] : failed_) {
      page.Add("<tr class=\"chyba\" data-soubor=\"" + Html(file) + "\"><td class=\"soubor\">" + Html(file) +
               "</td><td class=\"radek\">" + Html(line) + "</td></tr>\n");
    }
    page.Add("</table>\n");
  }

  page.Heading("bez-objektu", "Řádky bez souboru objektu", skipped_.size());
  page.List("bez-objektu", skipped_);

  if (update) {
    std::vector<std::string> removed;
    for (const Row& r : deleted_) {
      std::string text = r.file;
      for (const auto& [column, value] : r.key) text += "  " + column + "=" + value;
      removed.push_back(text);
    }
    page.Heading("odstranene-radky", "Odstraněné řádky", removed.size());
    page.List("odstranene-radky", removed);
    page.Heading("odstranene-nahledy", "Odstraněné náhledy", previews_deleted_.size());
    page.List("odstranene-nahledy", previews_deleted_);
    page.Heading("odstranene-obrazky", "Odstraněné obrázky adresářů", pictures_deleted_.size());
    page.List("odstranene-obrazky", pictures_deleted_);
    page.Heading("odstranene-adresare", "Odstraněné adresáře náhledů", folders_removed_.size());
    page.List("odstranene-adresare", folders_removed_);
  }

  std::vector<std::string> copied;
  for (const auto& [from, to] : pictures_copied_) copied.push_back(from + " → " + to);
  page.Heading("obrazky", "Zkopírované obrázky adresářů", copied.size());
  page.List("obrazky", copied);

  if (!warnings_.empty()) {
    page.Heading("varovani", "Varování", warnings_.size());
    page.List("varovani", warnings_);
  }
  page.Heading("protokol", "Chybový protokol", error_log_.size());
  if (error_log_.empty()) {
    page.Add("<p id=\"protokol\" class=\"prazdne\">prázdný</p>\n");
  } else {
    std::string log;
    for (const std::string& line : error_log_) log += Html(line) + "\n";
    page.Add("<pre id=\"protokol\">" + log + "</pre>\n");
  }
  // The JSON text as it is, but that "</" cannot end the element early ("<\/" is the same JSON).
  out += "<script type=\"application/json\" id=\"zprava-json\">\n";
  for (size_t at = 0;;) {
    const size_t close = json.find("</", at);
    out.append(json, at, close == std::string::npos ? std::string::npos : close - at);
    if (close == std::string::npos) break;
    out += "<\\/";
    at = close + 2;
  }
  out += "</script>\n";
  page.Add(kScript);
  page.Add("\n</body>\n</html>\n");
  return page.Text();
}

}  // namespace engine
