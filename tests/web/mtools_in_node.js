// Runs the page's mtools (web-build/mtools/mtools.js and .wasm) in Node, as the page
// will: each run a fresh module with the folder's files in its memory file system,
// its environment set before it starts, and the files it leaves written back.
//
//   node mtools_in_node.js MTOOLS_DIR DIR JOB.json
//
// JOB.json: {"environment": {"NAME": "value", ...}, "runs": [["mformat", "-C", ...], ...]}
// The runs go in order in DIR, which holds the files they name; any run's failure
// ends it with status 1 and what mtools said.
"use strict";
const fs = require("fs");
const path = require("path");

async function runOnce(Mtools, wasm, dir, environment, run) {
    let said = "";
    const m = await Mtools({
        wasmBinary: wasm,
        thisProgram: "mtools",
        quit: (status, toThrow) => {
            throw toThrow;
        },
        print: (text) => (said += text + "\n"),
        printErr: (text) => (said += text + "\n"),
        preRun: [
            (m) => {
                for (const name of Object.keys(m.ENV)) {
                    delete m.ENV[name];
                }
                Object.assign(m.ENV, environment);
            },
        ],
    });
    m.FS.mkdir("/work");
    for (const name of fs.readdirSync(dir)) {
        m.FS.writeFile("/work/" + name, fs.readFileSync(path.join(dir, name)));
    }
    m.FS.chdir("/work");
    let status;
    try {
        status = m.callMain(["-c", ...run]);
    } catch (error) {
        if (error.status === undefined) {
            throw error;
        }
        status = error.status;
    }
    for (const name of m.FS.readdir("/work")) {
        if (name !== "." && name !== "..") {
            fs.writeFileSync(path.join(dir, name), m.FS.readFile("/work/" + name));
        }
    }
    return { status, said };
}

async function main() {
    const [mtoolsDir, dir, jobFile] = process.argv.slice(2);
    const job = JSON.parse(fs.readFileSync(jobFile, "utf8"));
    const Mtools = require(path.resolve(mtoolsDir, "mtools.js"));
    const wasm = fs.readFileSync(path.join(mtoolsDir, "mtools.wasm"));
    for (const run of job.runs) {
        const { status, said } = await runOnce(Mtools, wasm, dir, job.environment, run);
        if (status !== 0) {
            process.stderr.write(`${run[0]}: status ${status}: ${said}`);
            process.exit(1);
        }
    }
}

main().catch((error) => {
    process.stderr.write(`mtools_in_node.js: ${error.stack || error}\n`);
    process.exit(1);
});
