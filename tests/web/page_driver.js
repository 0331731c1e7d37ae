// Drives the web page in the system's Chromium (headless, through playwright-core)
// as a user would, and brings back what it shows and gives.
//
//   node page_driver.js JOB.json
//
// JOB.json: {
//   "url": "http://127.0.0.1:PORT/",
//   "out": "dir",                 receives what the page gave, below
//   "picture": "file",            given to the file input #picture
//   "pictures": ["file", ...],    or several at once
//   "drop": "file",               or dropped on the page
//   "options": {"#fit": "1"},     each select set before the picture is given
//   "background": "#0000aa",      the background colour, when set
//   "noWebAssembly": true,        the page loaded as if the browser had none
//   "expectedScreen": "file",     with it, "Show on the PC1512" is pressed and the
//                                 emulator's #screen (640 × 400 RGBA) is waited for
//                                 until it equals this file, then a key ends it
//   "phone": true                 a phone's narrow screen (390 × 844, touch), and
//                                 "Show" reached with Tab and pressed with Enter
// }
// Writes into "out": result.json {state, message, consoleErrors, stateShowing,
// stateAfterKey, overflow (how many pixels the page is wider than the screen),
// preparedMs (from giving the picture to the page's state saying it is prepared),
// disks (how many disk links the page has)},
// preview.rgba (#preview's 960 × 720 RGBA), and once prepared download.bmp,
// download.4pl and download.img where the page offers a disk (through the links, as
// downloads), screen.rgba after a show.
"use strict";
const fs = require("fs");
const path = require("path");
const { chromium } = require("playwright-core");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The system's browser: these machines cannot download one.
function browserPath() {
    for (const dir of (process.env.PATH || "").split(":")) {
        for (const name of ["chromium", "chromium-browser"]) {
            const candidate = path.join(dir, name);
            if (fs.existsSync(candidate)) {
                return candidate;
            }
        }
    }
    throw new Error("no chromium on PATH");
}

async function canvasPixels(page, id) {
    const base64 = await page.evaluate((id) => {
        const canvas = document.getElementById(id);
        const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
        let text = "";
        for (let i = 0; i < data.length; i += 0x8000) {
            text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
        }
        return btoa(text);
    }, id);
    return Buffer.from(base64, "base64");
}

async function download(page, id, file) {
    const [saved] = await Promise.all([page.waitForEvent("download"), page.click(id)]);
    await saved.saveAs(file);
}

// Drops `file` on the page as a file dragged from the desktop would be.
async function dropFile(page, file) {
    const bytes = fs.readFileSync(file).toString("base64");
    const transfer = await page.evaluateHandle(
        ({ bytes, name }) => {
            const data = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([data], name));
            return transfer;
        },
        { bytes, name: path.basename(file) });
    await page.dispatchEvent("#preview", "drop", { dataTransfer: transfer });
}

async function settledState(page, states, timeout) {
    await page.waitForFunction((states) => states.includes(document.body.dataset.state), states,
                               { timeout });
    return page.evaluate(() => document.body.dataset.state);
}

// Tab from the top of the page until the button has the focus, as a keyboard user
// gets there; false when it never does.
async function tabTo(page, id) {
    for (let presses = 0; presses < 30; presses++) {
        if (await page.evaluate((id) => document.activeElement.id === id, id)) {
            return true;
        }
        await page.keyboard.press("Tab");
    }
    return false;
}

async function showOnThePC1512(job, page, result) {
    const expected = fs.readFileSync(job.expectedScreen);
    if (job.phone) {
        result.showReachedByTab = await tabTo(page, "show");
        await page.keyboard.press("Enter");
    } else {
        await page.click("#show");
    }
    let screen = null;
    for (const started = Date.now(); Date.now() - started < 60000;) {
        await sleep(250);
        screen = await canvasPixels(page, "screen");
        if (Buffer.compare(screen, expected) === 0) {
            break;
        }
    }
    fs.writeFileSync(path.join(job.out, "screen.rgba"), screen);
    result.stateShowing = await page.evaluate(() => document.body.dataset.state);
    await page.keyboard.press("Space");
    result.stateAfterKey = await settledState(page, ["prepared", "error"], 10000);
}

async function run(job) {
    const browser = await chromium.launch({ executablePath: browserPath() });
    const result = { consoleErrors: [] };
    try {
        const context = await browser.newContext(
            job.phone
                ? { acceptDownloads: true, viewport: { width: 390, height: 844 }, hasTouch: true,
                    isMobile: true }
                : { acceptDownloads: true });
        const page = await context.newPage();
        page.on("console", (m) => {
            if (m.type() === "error") {
                result.consoleErrors.push(m.text());
            }
        });
        page.on("pageerror", (e) => result.consoleErrors.push(e.message));
        if (job.noWebAssembly) {
            await page.addInitScript(() => {
                delete globalThis.WebAssembly;
            });
        }
        await page.goto(job.url);
        for (const [id, value] of Object.entries(job.options || {})) {
            await page.selectOption(id, value);
        }
        if (job.background) {
            await page.fill("#background", job.background);
        }
        if (job.picture || job.pictures) {
            const started = Date.now();
            await page.setInputFiles("#picture", job.picture || job.pictures);
            await settledState(page, ["prepared", "error"], 120000);
            result.preparedMs = Date.now() - started;
        } else if (job.drop) {
            await dropFile(page, job.drop);
            await settledState(page, ["prepared", "error"], 120000);
        }
        result.state = await page.evaluate(() => document.body.dataset.state);
        result.message = await page.textContent("#message");
        result.overflow = await page.evaluate(
            () => document.documentElement.scrollWidth - window.innerWidth);
        fs.writeFileSync(path.join(job.out, "preview.rgba"), await canvasPixels(page, "preview"));
        if (result.state === "prepared") {
            await download(page, "#download-bmp", path.join(job.out, "download.bmp"));
            await download(page, "#download-4pl", path.join(job.out, "download.4pl"));
            if ((await page.getAttribute("#download-disk", "aria-disabled")) === "false") {
                await download(page, "#download-disk", path.join(job.out, "download.img"));
            }
            // More disks than one: #download-disk-2, -3, ... to download-2.img, ...
            for (let n = 2; (await page.$(`#download-disk-${n}`)) !== null; n++) {
                await download(page, `#download-disk-${n}`, path.join(job.out, `download-${n}.img`));
            }
            result.disks = await page.$$eval("[id^=download-disk]", (links) => links.length);
            if (job.expectedScreen) {
                await showOnThePC1512(job, page, result);
            }
        }
    } finally {
        await browser.close();
    }
    fs.writeFileSync(path.join(job.out, "result.json"), JSON.stringify(result, null, 1));
}

run(JSON.parse(fs.readFileSync(process.argv[2], "utf8"))).catch((error) => {
    process.stderr.write(`page_driver.js: ${error.stack || error}\n`);
    process.exit(1);
});
