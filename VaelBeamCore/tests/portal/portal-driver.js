// Drives the LAN portal page in headless chromium for the C++ tests: argv[2] is a JSON plan
// {"url": ..., "steps": [...], "hostRules": optional chromium host resolver rules}; each step is
// one user action or one reading of the page. The readings are printed as one JSON object on
// standard output; any failure ends with exit code 1 and the reason on standard error.
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const { chromium } = require(path.join(process.env.VAEL_TEST_PLAYWRIGHT_DIR, "playwright-core"));

async function run(plan) {
  const args = plan.hostRules ? ["--host-resolver-rules=" + plan.hostRules] : [];
  const browser = await chromium.launch({ executablePath: process.env.VAEL_TEST_CHROMIUM, headless: true, args });
  const results = {};
  const requested = [];
  try {
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 900, height: 1000 } });
    const page = await context.newPage();
    page.setDefaultTimeout(20000);
    page.on("request", (request) => {
      const address = new URL(request.url());
      requested.push(address.pathname + address.search);
    });
    const actions = {
      // Before the first `goto`: a browser that withholds the Web Crypto digest.
      withoutDigest: () => page.addInitScript(() => Object.defineProperty(window.crypto, "subtle", { value: undefined })),
      goto: () => page.goto(plan.url),
      pick: (s) => page.setInputFiles("#picker", s.files),
      drop: async (s) => {
        const dataTransfer = await page.evaluateHandle(({ name, base64 }) => {
          const transfer = new DataTransfer();
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          transfer.items.add(new File([bytes], name));
          return transfer;
        }, { name: path.basename(s.file), base64: fs.readFileSync(s.file).toString("base64") });
        await page.dispatchEvent("#drop", "dragover", { dataTransfer });
        results[s.as] = await page.$eval("#drop", (el) => el.classList.contains("over"));
        await page.dispatchEvent("#drop", "drop", { dataTransfer });
      },
      fill: (s) => page.fill(s.selector, s.text),
      click: (s) => page.click(s.selector),
      waitCount: (s) => page.waitForFunction(({ selector, count }) => document.querySelectorAll(selector).length >= count,
                                             { selector: s.selector, count: s.count }),
      waitText: (s) => page.waitForFunction(({ selector, text }) => {
        const el = document.querySelector(selector);
        return el && el.textContent.includes(text);
      }, { selector: s.selector, text: s.text }),
      texts: async (s) => { results[s.as] = await page.$$eval(s.selector, (els) => els.map((el) => el.textContent)); },
      value: async (s) => { results[s.as] = await page.inputValue(s.selector); },
      attribute: async (s) => { results[s.as] = await page.getAttribute(s.selector, s.name); },
      count: async (s) => { results[s.as] = await page.locator(s.selector).count(); },
      title: async (s) => { results[s.as] = await page.title(); },
      download: async (s) => {
        const [download] = await Promise.all([page.waitForEvent("download"), page.click(s.selector)]);
        results[s.as] = download.suggestedFilename();
        await download.saveAs(s.saveAs);
      },
      screenshot: (s) => page.screenshot({ path: s.path, fullPage: true }),
      // The paths (with their queries) the page has requested so far, in order.
      requested: (s) => { results[s.as] = requested.slice(); },
      // The status of a navigation to another address, and what a script then reads there.
      visit: async (s) => { results[s.as] = (await page.goto(s.url)).status(); },
      evaluate: async (s) => { results[s.as] = await page.evaluate(s.script); },
      // Whether a page of another origin (127.0.0.2) shows `url` in a frame: how many elements
      // of `selector` the frame holds once the page has loaded, for `url` and, to tell a frame
      // refused from one that fails to show anything, for a page that may be framed.
      framed: async (s) => {
        const server = http.createServer((request, response) => {
          response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
          if (request.url.startsWith("/framable")) response.end('<!DOCTYPE html><div id="drop">framable</div>');
          else response.end('<!DOCTYPE html><iframe src="' + decodeURIComponent(request.url.slice(2)) + '"></iframe>');
        });
        await new Promise((resolve) => server.listen(0, "127.0.0.2", resolve));
        const outer = "http://127.0.0.2:" + server.address().port;
        try {
          results[s.as] = {};
          for (const [name, framedURL] of [["target", s.url], ["framable", outer + "/framable"]]) {
            await page.goto(outer + "/?" + encodeURIComponent(framedURL), { waitUntil: "load" });
            const frame = page.frames().find((f) => f !== page.mainFrame());
            results[s.as][name] = frame ? (await frame.$$(s.selector)).length : -1;
          }
        } finally {
          server.close();
        }
      },
      // The page in `file`, served from another origin (127.0.0.2) with `query`, until its
      // script sets window.done; its window.results are the reading.
      elsewhere: async (s) => {
        const body = fs.readFileSync(s.file);
        const server = http.createServer((request, response) => {
          response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
          response.end(body);
        });
        await new Promise((resolve) => server.listen(0, "127.0.0.2", resolve));
        try {
          await page.goto("http://127.0.0.2:" + server.address().port + "/?" + s.query);
          await page.waitForFunction(() => window.done === true);
          results[s.as] = await page.evaluate(() => window.results);
        } finally {
          server.close();
        }
      },
    };
    for (const step of plan.steps) {
      const action = actions[step.do];
      if (!action) throw new Error("unknown step " + step.do);
      await action(step);
    }
  } finally {
    await browser.close();
  }
  return results;
}

run(JSON.parse(process.argv[2])).then(
  (results) => { process.stdout.write(JSON.stringify(results)); },
  (error) => { process.stderr.write(String(error && error.stack || error) + "\n"); process.exit(1); });
