/*
 * Builds the web page with which a browser sends files and clipboard text to this machine and
 * fetches what it shares. The page is cut into constant pieces wherever the device name belongs,
 * and render() joins them in a fixed order with the escaped name between them, adding the PIN
 * field on request. Most pieces therefore begin and end in the middle of an element or attribute
 * and make sense only in that order. The script in the last piece finds elements by id and calls
 * the /api/v1 routes, so ids in the markup and in the script have to change together.
 */
#include "VaelBeamCore/LAN/LANWebPortalHTML.hpp"

#include "VaelKit/Core/AsciiText.hpp"

namespace vael::LANWebPortalHTML {
namespace {

constexpr std::string_view documentHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>VaelBeam LAN — )html";

// Ends inside the double-quoted data-host attribute, where an unescaped quote in the name would
// break out of the body tag. The script reads the name back from that attribute, so it needs no
// quoting for JavaScript. The classes small, status, success, error, share, name and over are also
// set by the script, so renaming one here means renaming it there. Style and script are inline, so
// a content policy sent with the page has to allow both.
constexpr std::string_view styleAndBodyStart = R"html(</title>
<style>
:root { --bg1: #6E1F63; --bg2: #471645; --bg3: #240B26; --accent: #F472D0; --success: #3EE6A8; --error: #FF647C; }
* { box-sizing: border-box; }
html { min-height: 100%; }
body {
  margin: 0; padding: 20px; color: #fff; min-height: 100vh;
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, Ubuntu, "Helvetica Neue", Arial, sans-serif;
  background: linear-gradient(135deg, var(--bg1), var(--bg2), var(--bg3)) fixed;
}
.column { max-width: 740px; margin: 0 auto; display: flex; flex-direction: column; gap: 16px; }
.card {
  background: rgba(255, 255, 255, 0.08); border: 1px solid rgba(255, 255, 255, 0.16); border-radius: 16px;
  padding: 18px; backdrop-filter: blur(12px); -webkit-backdrop-filter: blur(12px);
}
h1 { font-size: 22px; margin: 0 0 4px 0; }
.small { font-size: 13px; opacity: 0.75; }
.drop {
  border: 2px dashed rgba(244, 114, 208, 0.55); border-radius: 14px; padding: 28px; text-align: center;
  cursor: pointer; transition: all 0.15s; background: rgba(255, 255, 255, 0.04);
}
.drop:hover, .drop.over { border-color: var(--accent); background: rgba(244, 114, 208, 0.14); }
button {
  background: #fff; color: #18071a; border: none; border-radius: 10px; padding: 9px 16px;
  font-weight: bold; font-size: 13px; cursor: pointer;
}
button.secondary { background: rgba(255, 255, 255, 0.14); color: #fff; border: 1px solid rgba(255, 255, 255, 0.2); }
input, textarea {
  width: 100%; background: rgba(0, 0, 0, 0.28); color: #fff; border: 1px solid rgba(255, 255, 255, 0.18);
  border-radius: 10px; padding: 10px; font-size: 14px; font-family: inherit;
}
textarea { margin-top: 10px; resize: vertical; }
.row { display: flex; align-items: center; gap: 10px; margin-top: 10px; flex-wrap: wrap; }
.spread { justify-content: space-between; margin-top: 0; }
.share {
  display: flex; justify-content: space-between; align-items: center; gap: 10px; padding: 10px 12px;
  background: rgba(255, 255, 255, 0.06); border-radius: 10px; margin-top: 8px; font-size: 13px;
}
.share .name { word-break: break-all; }
.status { font-size: 12px; margin-top: 8px; opacity: 0.9; }
.row .status { margin-top: 0; }
.success { color: var(--success); }
.error { color: var(--error); }
</style>
</head>
<body data-host=")html";

// Closes the data-host attribute and opens the first card, which stays open until sendCardStart,
// so that the optional PIN field can land inside it.
constexpr std::string_view headingStart = R"html(">
<div class="column">
<div class="card">
<h1>VaelBeam LAN &middot; )html";

constexpr std::string_view subtitleStart = R"html(</h1>
<div class="small">Zero-account )html";

// Closes the subtitle but not the card around it; the markup stays balanced whether or not the PIN
// field comes next.
constexpr std::string_view subtitleRest = R"html( &harr; Windows / Android / Linux transfer with SHA-256 verification</div>
)html";

// The mere presence of the element with id pin tells the script that a PIN is wanted: pinMissing()
// and shareRow() test for it, and there is no separate flag. Without the field, pinValue() gives
// an empty string and requests go out at once. Ends inside the placeholder attribute.
constexpr std::string_view pinFieldStart = R"html(<div style="margin-top: 12px;"><input id="pin" type="password" inputmode="numeric" autocomplete="off" maxlength="8" placeholder="Enter 4-digit LAN PIN shown on )html";

// Closes the attribute and the wrapper opened by pinFieldStart, so the two are appended together
// or not at all.
constexpr std::string_view pinFieldRest = R"html("></div>
)html";

// The leading end tag closes the heading card, with or without a PIN field in it.
constexpr std::string_view sendCardStart = R"html(</div>
<div class="card">
<div class="drop" id="drop"><b>Drop files here or tap to send to )html";

// The hidden file input lies within the drop area, so the click the script sends to it bubbles
// back to the area's own handler. wire() ignores events whose target is the input, or each tap
// would ask for the picker again. The element uploadLog starts empty and gains lines through
// logLine(). Ends inside the text area's placeholder.
constexpr std::string_view sendCardRestAndClipboardStart = R"html(</b><br><span class="small">Parallel HTTP streaming + automatic SHA-256 verification</span><input id="picker" type="file" multiple hidden></div>
<div id="uploadLog"></div>
</div>
<div class="card">
<b>Instant LAN Clipboard</b>
<textarea id="clipText" rows="3" placeholder="Paste text to beam straight to )html";

// Begins with the possessive that follows the name in the placeholder. The text area has no
// content of its own, as even a blank would hide the placeholder. Ends inside the label of the
// fetch button.
constexpr std::string_view clipboardRestAndFetchStart = R"html('s clipboard..."></textarea>
<div class="row"><button id="clipSend">Beam Clipboard &rarr;</button><button id="clipFetch" class="secondary">Fetch Latest from )html";

// The element clipStatus shows the outcome of both sending and fetching, so the later of the two
// overwrites the earlier. Ends inside the heading of the share card.
constexpr std::string_view fetchRestAndSharesStart = R"html(</button><span id="clipStatus" class="status"></span></div>
</div>
<div class="card">
<div class="row spread"><b>Shared from )html";

// File names and replies reach the page through textContent, never as markup. digestOf() needs the
// whole file in memory, so above 150 MiB (157286400 bytes) it gives an empty string and the upload
// goes without a digest header. encodeURIComponent matches the decoding in handleUpload: "a b.txt"
// travels as "a%20b.txt". uploadFiles() awaits each file before the next, and the picker's list is
// copied before its value is cleared, since clearing empties it. A download's object URL is kept
// for 60 s so that the browser can finish saving.
constexpr std::string_view pageRest = R"html(</b><button id="sharesRefresh" class="secondary">Refresh</button></div>
<div id="shares"><div class="small">Loading shared files...</div></div>
</div>
</div>
<script>
(function () {
  "use strict";
  var maxHashedBytes = 150 * 1024 * 1024;

  function $(id) { return document.getElementById(id); }
  function textOf(value) { return value === undefined || value === null ? "" : String(value); }
  var hostName = textOf(document.body.dataset.host);
  function pinValue() { var field = $("pin"); return field ? field.value.trim() : ""; }
  // A PIN is asked for and none was typed: nothing guarded is requested, so a page loaded early
  // never counts as a wrong guess.
  function pinMissing() { return $("pin") !== null && pinValue() === ""; }
  function lockoutText(response) {
    if (response.status !== 429) return "";
    var wait = parseInt(response.headers.get("Retry-After") || "", 10);
    return "Too many wrong PINs. Try again " + (wait > 0 ? "in " + wait + " s." : "later.");
  }
  function senderName() { return navigator.platform || "Web Browser"; }
  // Control and bidirectional characters would make a name show as another one
  // ("photo\u202Egnp.exe" as "photoexe.png"), so names are shown with them as "_".
  var hiddenCharacters = /[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069\u2028\u2029]/g;
  function shown(name) { return textOf(name).replace(hiddenCharacters, "_"); }
  function small(text) { var el = document.createElement("div"); el.className = "small"; el.textContent = text; return el; }

  function logLine(text, tone) {
    var line = document.createElement("div");
    line.className = "status" + (tone ? " " + tone : "");
    line.textContent = text;
    $("uploadLog").appendChild(line);
  }

  async function digestOf(file) {
    if (file.size > maxHashedBytes || !(window.crypto && crypto.subtle && crypto.subtle.digest)) return "";
    var hash = await crypto.subtle.digest("SHA-256", await file.arrayBuffer());
    return Array.from(new Uint8Array(hash), function (b) { return b.toString(16).padStart(2, "0"); }).join("");
  }

  async function uploadOne(file) {
    var name = shown(file.name);
    logLine("Hashing & beaming " + name + "...");
    if (pinMissing()) { logLine("\u2717 " + name + ": enter the PIN first", "error"); return; }
    var status = 0, lockout = "";
    try {
      var headers = {
        "X-VaelBeam-Filename": encodeURIComponent(file.name),
        "X-VaelBeam-Sender": senderName(),
        "X-VaelBeam-PIN": pinValue()
      };
      var digest = await digestOf(file);
      if (digest) headers["X-VaelBeam-SHA256"] = digest;
      var response = await fetch("/api/v1/upload", { method: "POST", headers: headers, body: file });
      status = response.status;
      lockout = lockoutText(response);
      if (response.ok) {
        var reply = await response.json();
        logLine("\u2713 " + name + " verified (" + textOf(reply.sha256).slice(0, 12) + "...)", "success");
        return;
      }
    } catch (e) {}
    logLine("\u2717 " + name + ": " + (lockout || "HTTP " + status), "error");
  }

  async function uploadFiles(files) {
    var list = Array.from(files || []);
    for (var i = 0; i < list.length; i++) await uploadOne(list[i]);
  }

  async function sendClipboard() {
    var text = $("clipText").value;
    if (!text.trim()) return;
    if (pinMissing()) { $("clipStatus").textContent = "Enter the PIN first."; return; }
    var status = 0, lockout = "";
    try {
      var response = await fetch("/api/v1/clipboard", {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-VaelBeam-PIN": pinValue() },
        body: JSON.stringify({ sender: senderName(), text: text })
      });
      status = response.status;
      lockout = lockoutText(response);
      if (response.ok) { $("clipStatus").textContent = "Beamed to " + hostName + "!"; return; }
    } catch (e) {}
    $("clipStatus").textContent = lockout || "Error " + status;
  }

  async function fetchClipboard() {
    if (pinMissing()) { $("clipStatus").textContent = "Enter the PIN first."; return; }
    var reply;
    try {
      var response = await fetch("/api/v1/clipboard", { headers: { "X-VaelBeam-PIN": pinValue() } });
      if (!response.ok) { $("clipStatus").textContent = lockoutText(response) || "Error " + response.status; return; }
      reply = await response.json();
    } catch (e) { $("clipStatus").textContent = "Error 0"; return; }
    var text = textOf(reply && reply.text);
    if (text) {
      $("clipText").value = text;
      $("clipStatus").textContent = "Loaded from " + hostName + "!";
    } else {
      $("clipStatus").textContent = "No shared clipboard text yet.";
    }
  }

  // A download can carry the PIN in a header, as every other request does, where the browser
  // saves a fetched body; only a browser that cannot is sent to an address with the PIN in it,
  // which its history, logs and referrers would keep.
  var savesFetchedFiles = !!(window.fetch && window.Blob && window.URL && URL.createObjectURL &&
                             "download" in document.createElement("a"));

  function downloadPath(item) { return "/api/v1/download/" + encodeURIComponent(textOf(item.id)); }

  // The name in the reply's Content-Disposition, whose UTF-8 bytes the browser hands over one
  // character per byte.
  function attachmentName(response, fallback) {
    var match = /filename="([^"]*)"/.exec(response.headers.get("Content-Disposition") || "");
    if (!match) return fallback;
    try {
      return new TextDecoder().decode(Uint8Array.from(match[1], function (c) { return c.charCodeAt(0); }));
    } catch (e) { return fallback; }
  }

  async function download(item, status) {
    status.className = "status";
    status.textContent = "Downloading...";
    try {
      var response = await fetch(downloadPath(item), { headers: { "X-VaelBeam-PIN": pinValue() } });
      if (!response.ok) {
        status.className = "status error";
        status.textContent = lockoutText(response) || "Error " + response.status;
        return;
      }
      var address = URL.createObjectURL(await response.blob());
      var save = document.createElement("a");
      save.href = address;
      save.download = attachmentName(response, shown(item.fileName));
      document.body.appendChild(save);
      save.click();
      save.remove();
      setTimeout(function () { URL.revokeObjectURL(address); }, 60000);
      status.textContent = "";
    } catch (e) {
      status.className = "status error";
      status.textContent = "Error 0";
    }
  }

  function shareRow(item) {
    var row = document.createElement("div");
    row.className = "share";
    var info = document.createElement("div");
    info.className = "name";
    var name = document.createElement("b");
    name.textContent = shown(item.fileName);
    info.appendChild(name);
    info.appendChild(small("SHA-256: " + textOf(item.sha256Hex).slice(0, 16) + "..."));
    var status = document.createElement("span");
    status.className = "status";
    info.appendChild(status);
    var link = document.createElement("a");
    link.href = downloadPath(item);
    if ($("pin") !== null) {
      if (savesFetchedFiles) {
        link.addEventListener("click", function (event) { event.preventDefault(); download(item, status); });
      } else {
        link.href += "?pin=" + encodeURIComponent(pinValue());
      }
    }
    var button = document.createElement("button");
    button.textContent = "Download";
    link.appendChild(button);
    row.appendChild(info);
    row.appendChild(link);
    return row;
  }

  async function listShares() {
    var box = $("shares"), list = null, lockout = "";
    if (!pinMissing()) {
      try {
        var response = await fetch("/api/v1/shares", { headers: { "X-VaelBeam-PIN": pinValue() } });
        lockout = lockoutText(response);
        if (response.ok) list = await response.json();
      } catch (e) {}
    }
    box.textContent = "";
    if (!Array.isArray(list)) { box.appendChild(small(lockout || "Enter valid PIN to view shared files.")); return; }
    if (list.length === 0) {
      var none = small("No files currently shared from " + hostName + ".");
      none.style.marginTop = "8px";
      box.appendChild(none);
      return;
    }
    list.forEach(function (item) { box.appendChild(shareRow(item || {})); });
  }

  function wire() {
    var drop = $("drop"), picker = $("picker");
    drop.addEventListener("click", function (event) { if (event.target !== picker) picker.click(); });
    drop.addEventListener("dragover", function (event) { event.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", function () { drop.classList.remove("over"); });
    drop.addEventListener("drop", function (event) {
      event.preventDefault();
      drop.classList.remove("over");
      uploadFiles(event.dataTransfer && event.dataTransfer.files);
    });
    picker.addEventListener("change", function () {
      var files = Array.from(picker.files || []);
      picker.value = "";
      uploadFiles(files);
    });
    $("clipSend").addEventListener("click", sendClipboard);
    $("clipFetch").addEventListener("click", fetchClipboard);
    $("sharesRefresh").addEventListener("click", listShares);
    listShares();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", wire);
  else wire();
})();
</script>
</body>
</html>
)html";

}  // namespace

// Takes the plain device name; one already escaped would be escaped twice and show its entities as
// text. requiresPIN decides only whether the page asks for a PIN, and nothing is checked here.
std::string render(std::string_view deviceName, bool requiresPIN) {
    // The name goes only into element text and double-quoted attributes, so the apostrophe may stay.
    const std::string name = text::htmlEscaped(deviceName);
    std::string page;
    // The name appears nine times with the PIN field and eight times without, so a name of 10
    // bytes reserves 14090. This is only a starting capacity; the string still grows when the
    // pieces need more.
    page.reserve(14000 + 9 * name.size());
    page.append(documentHead).append(name);
    // The browser undoes the escaping when it parses the attribute, so the script gets the plain
    // name and can put it into messages such as "Beamed to ...".
    page.append(styleAndBodyStart).append(name);
    page.append(headingStart).append(name);
    page.append(subtitleStart).append(name).append(subtitleRest);
    // Start, name and rest stand under one condition, since a start without its rest would leave
    // the attribute open and swallow the markup after it.
    if (requiresPIN) page.append(pinFieldStart).append(name).append(pinFieldRest);
    page.append(sendCardStart).append(name);
    page.append(sendCardRestAndClipboardStart).append(name);
    page.append(clipboardRestAndFetchStart).append(name);
    page.append(fetchRestAndSharesStart).append(name);
    page.append(pageRest);
    return page;
}

}  // namespace vael::LANWebPortalHTML
