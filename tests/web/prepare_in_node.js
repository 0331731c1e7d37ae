// Runs the web page's preparation (build/web/preparation.js and its .wasm, the very
// files the page's worker loads) in Node on a decoded picture's RGBA pixels, for the
// tests and the benchmark.
//
//   node prepare_in_node.js WEB_DIR JOB.json
//
// JOB.json: {"rgba": "file", "width": W, "height": H, "out": "dir", "fit": 0,
//            "background": 0, "dither": 1, "passes": 16, "shown": "bmp" or "4pl",
//            "runs": 1}
// Writes out/bmp, out/4pl and out/preview.rgba (960 × 720), and prints the
// milliseconds of each run on its own line: every step from the pixels in to the
// preview out, as the worker takes them.
"use strict";
const fs = require("fs");
const path = require("path");

async function main() {
    const web = process.argv[2];
    const job = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
    const PicturePreparation = require(path.resolve(web, "preparation.js"));
    // Node's fetch takes no file path: the module is handed its bytes.
    const m = await PicturePreparation({
        wasmBinary: fs.readFileSync(path.join(web, "preparation.wasm")),
    });
    const rgba = fs.readFileSync(job.rgba);
    const product = (which) => {
        const at = m._product_bytes(which);
        return Buffer.from(m.HEAPU8.subarray(at, at + m._product_size(which)));
    };
    for (let run = 0; run < (job.runs || 1); run++) {
        const started = process.hrtime.bigint();
        const at = m._picture_memory(job.width, job.height);
        m.HEAPU8.set(rgba, at);
        m._fit(job.fit || 0, job.background || 0);
        m._prepare(0, job.dither === undefined ? 1 : job.dither, job.passes === undefined ? 16 : job.passes);
        m._prepare(1, job.dither === undefined ? 1 : job.dither, job.passes === undefined ? 16 : job.passes);
        m._preview(job.shown === "4pl" ? 1 : 0, 960, 720);
        const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
        process.stdout.write(`${elapsed.toFixed(1)}\n`);
    }
    fs.writeFileSync(path.join(job.out, "bmp"), product(0));
    fs.writeFileSync(path.join(job.out, "4pl"), product(1));
    fs.writeFileSync(path.join(job.out, "preview.rgba"), product(2));
}

main().catch((error) => {
    process.stderr.write(`prepare_in_node.js: ${error.stack || error}\n`);
    process.exit(1);
});
