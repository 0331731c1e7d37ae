// Runs DOS commands in DOSBox-X (the npm package `emulators`, headless in Node) and
// brings back what they leave: every file they write, each RUN.COM result and the
// screen at each program's key wait as 640 × 200 colour numbers (one byte each).
//
//   node dosbox.js JOB.json
//
// JOB.json: {
//   "input": "dir",          every file in it is put on drive C: under its own name
//   "output": "dir",         receives the files written and a TAG.SCR for each screen
//   "groups": [["RUN T1 PICSHOW.COM A.BMP A.4PL", "RUN T2 SCRSHOW.COM A.4PL"], ...],
//                            commands run in order from C:\; a group always runs in
//                            one emulator, after a fresh copy of the input
//   "machine": "amstrad",    DOSBox-X machine type
//   "cycles": "max",         DOSBox-X cycles
//   "setup": ["..."],        DOS commands before each batch
//   "chunk": 40,             commands at most in one emulator run
//   "parallel": 3            emulator runs at once
// }
//
// RUN.COM announces "@WAIT TAG" on the console at a key wait and "@DONE TAG" at the
// end; the harness takes the screen, then presses a key. The emulator's file system
// is read only once a batch has ended. DOSBox-X now and then stops in a WebAssembly
// trap (most often as the first program of a batch ends, and more often on a busy
// machine); a batch that does is run again, from the start, in a new process.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { spawn } = require("child_process");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The monitor's colours, as colour numbers 0 to 15 show them.
const rgbi = [
    0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
    0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];
const colourOf = new Map(rgbi.map((rgb, i) => [rgb, i]));

// A Buffer from readFileSync may be a view into a shared pool, and the package sends
// the whole underlying memory: each file goes in a buffer of its own.
function ownCopy(bytes) {
    const copy = new Uint8Array(bytes.length);
    copy.set(bytes);
    return copy;
}

function configuration(job) {
    return `[sdl]
autolock=false
[dosbox]
machine=${job.machine || "amstrad"}
[cpu]
cputype=8086
core=normal
cycles=${job.cycles || "max"}
[dos]
ver=${job.dos || "3.2"}
[autoexec]
mount c .
c:
JOB.BAT
`;
}

function flatten(node, prefix, into) {
    for (const child of node.nodes || []) {
        const name = prefix ? prefix + "/" + child.name : child.name;
        if (child.nodes) {
            flatten(child, name, into);
        } else {
            into.set(name, child.size);
        }
    }
    return into;
}

// The 640 × 200 colour numbers of a frame: the graphics modes come as 640 × 400, each
// line drawn twice. A colour that is none of the sixteen is 255; a frame of another
// size is all 254.
function screenOf(rgb, width, height) {
    const screen = new Uint8Array(640 * 200);
    if (!rgb || width !== 640 || height !== 400) {
        screen.fill(254);
        return screen;
    }
    for (let y = 0; y < 200; y++) {
        for (let x = 0; x < 640; x++) {
            const i = (y * 2 * 640 + x) * 3;
            const colour = colourOf.get((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
            screen[y * 640 + x] = colour === undefined ? 255 : colour;
        }
    }
    return screen;
}

// The screen once it has stopped changing: the emulator sends lines as it draws them.
async function settledScreen(current) {
    let last = null;
    for (let attempt = 0; attempt < 30; attempt++) {
        await sleep(attempt === 0 ? 120 : 60);
        const screen = screenOf(...current());
        if (last && Buffer.compare(Buffer.from(last), Buffer.from(screen)) === 0) {
            return screen;
        }
        last = screen;
    }
    return last;
}

// One emulator run of `commands` on the files of `inputDir`, in this process.
async function runBatch(job, inputDir, commands, outputDir) {
    const dist = path.join(__dirname, "node_modules", "emulators", "dist") + "/";
    // The package makes screenshots through ImageData, which Node does not have.
    globalThis.ImageData = class ImageData {
        constructor(data, width, height) {
            this.data = data;
            this.width = width;
            this.height = height;
        }
    };
    require(dist + "emulators.js");
    const emulators = globalThis.emulators;
    emulators.pathPrefix = dist;

    const setup = job.setup || [];
    const batch = ["@echo off", ...setup, ...commands, "echo @END"].join("\r\n") + "\r\n";
    const init = [{ dosboxConf: configuration(job), jsdosConf: { version: "8.4.2" } }];
    const known = new Map();
    for (const name of fs.readdirSync(inputDir)) {
        const bytes = fs.readFileSync(path.join(inputDir, name));
        known.set(name.toUpperCase(), bytes);
        init.push({ path: name.toUpperCase(), contents: ownCopy(bytes) });
    }
    init.push({ path: "JOB.BAT", contents: ownCopy(Buffer.from(batch, "latin1")) });

    let trapped = null;
    const onTrap = (error) => {
        if (process.env.DOSBOX_DEBUG) {
            process.stderr.write(`trap: ${error && error.stack}\n`);
        }
        trapped = error || new Error("trap");
    };
    process.on("uncaughtException", onTrap);
    process.on("unhandledRejection", onTrap);
    const ci = await emulators.dosboxXNode(init);
    let frame = null;
    ci.events().onFrame((rgb) => {
        if (rgb) {
            frame = rgb;
        }
    });
    let console = "";
    ci.events().onStdout((text) => {
        console += text;
    });

    const limit = (job.timeout || 300) * 1000;
    const started = Date.now();
    let seen = 0;
    let ended = false;
    while (!trapped && !ended && Date.now() - started < limit) {
        await sleep(20);
        const lines = console.split(/\r?\n/);
        // The last piece may be a line still being written.
        for (; seen < lines.length - 1; seen++) {
            const line = lines[seen].trim();
            const wait = line.match(/^@WAIT (\S+)$/);
            if (wait) {
                const screen = await settledScreen(() => [frame, ci.width(), ci.height()]);
                fs.writeFileSync(path.join(outputDir, wait[1].toUpperCase() + ".SCR"), screen);
                ci.simulateKeyPress(32);
            } else if (line === "@END") {
                ended = true;
            }
        }
    }
    if (ended) {
        const tree = flatten(await ci.fsTree(), "", new Map());
        const listing = [];
        for (const [name, size] of tree) {
            if (name.startsWith(".jsdos") || name === "JOB.BAT") {
                continue;
            }
            listing.push(`${name} ${size}`);
            const before = known.get(name);
            const bytes = Buffer.from(await ci.fsReadFile(name));
            if (!before || Buffer.compare(before, bytes) !== 0) {
                fs.writeFileSync(path.join(outputDir, name.replace(/\//g, "_")), bytes);
            }
        }
        fs.writeFileSync(path.join(outputDir, "TREE.TXT"), listing.sort().join("\n") + "\n");
        fs.writeFileSync(path.join(outputDir, "CONSOLE.TXT"), console);
    }
    if (!ended && process.env.DOSBOX_DEBUG) {
        const done = (console.match(/@DONE \S+/g) || []).join(" ");
        process.stderr.write(`dosbox.js: stopped after: ${done || "nothing"}\n`);
    }
    return ended ? 0 : trapped ? 2 : 3;
}

// Runs one batch in a child process, again from the start while it traps.
async function runBatchWithRetries(job, inputDir, commands, outputDir) {
    const batchFile = path.join(outputDir, "BATCH.json");
    fs.writeFileSync(batchFile, JSON.stringify({ job, inputDir, commands, outputDir }));
    for (let attempt = 1; attempt <= (job.attempts || 20); attempt++) {
        for (const name of fs.readdirSync(outputDir)) {
            if (name !== "BATCH.json") {
                fs.rmSync(path.join(outputDir, name));
            }
        }
        const status = await new Promise((resolve) => {
            const child = spawn(process.execPath, [__filename, "--batch", batchFile],
                                { stdio: ["ignore", "inherit", "inherit"] });
            child.on("exit", (code) => resolve(code));
        });
        if (status === 0) {
            return true;
        }
        process.stderr.write(`dosbox.js: a batch stopped (${status === 3 ? "time-out" : "trap"}), ` +
                             `attempt ${attempt}\n`);
    }
    return false;
}

async function main() {
    if (process.argv[2] === "--batch") {
        const { job, inputDir, commands, outputDir } =
            JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
        const status = await runBatch(job, inputDir, commands, outputDir).catch(() => 2);
        process.exit(status);
    }
    const job = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
    fs.mkdirSync(job.output, { recursive: true });
    // Groups packed into batches of at most `chunk` commands.
    const batches = [];
    for (const group of job.groups) {
        const last = batches[batches.length - 1];
        if (last && last.length + group.length <= (job.chunk || 40)) {
            last.push(...group);
        } else {
            batches.push(group.slice());
        }
    }
    const work = fs.mkdtempSync(path.join(os.tmpdir(), "dosbox-"));
    let next = 0;
    let failed = 0;
    const worker = async () => {
        while (next < batches.length) {
            const index = next++;
            const dir = path.join(work, String(index));
            fs.mkdirSync(dir);
            if (!(await runBatchWithRetries(job, job.input, batches[index], dir))) {
                failed++;
                continue;
            }
            for (const name of fs.readdirSync(dir)) {
                if (name !== "BATCH.json" && name !== "TREE.TXT" && name !== "CONSOLE.TXT") {
                    fs.copyFileSync(path.join(dir, name), path.join(job.output, name));
                }
            }
            fs.copyFileSync(path.join(dir, "TREE.TXT"), path.join(job.output, `TREE${index}.TXT`));
        }
    };
    await Promise.all(Array.from({ length: job.parallel || 3 }, worker));
    fs.rmSync(work, { recursive: true, force: true });
    if (failed > 0) {
        process.stderr.write(`dosbox.js: ${failed} batches never finished\n`);
        process.exit(1);
    }
    process.exit(0);
}

main().catch((error) => {
    process.stderr.write(`dosbox.js: ${error.stack || error}\n`);
    process.exit(1);
});
