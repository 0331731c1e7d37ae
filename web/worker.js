// The page's worker: picprep's preparation compiled to WebAssembly, run step by step
// on the decoded picture's RGBA pixels, with the progress after each step, so that
// the page stays responsive while the screen is searched for.
"use strict";
importScripts("preparation.js");

const bitmap = 0;
const planeImage = 1;
const preview = 2;

let module = null;

// A module that has stopped (out of memory) is made anew for the next picture.
async function preparation() {
    if (!module) {
        module = PicturePreparation();
    }
    return module;
}

function product(m, which) {
    const at = m._product_bytes(which);
    return m.HEAPU8.slice(at, at + m._product_size(which));
}

async function prepare(job) {
    const m = await preparation();
    const at = m._picture_memory(job.width, job.height);
    if (!at) {
        throw new Error("no memory for the picture");
    }
    m.HEAPU8.set(new Uint8Array(job.pixels), at);
    postMessage({ id: job.id, progress: 0.1 });
    m._fit(job.fit, job.background);
    postMessage({ id: job.id, progress: 0.3 });
    m._prepare(bitmap, job.dither, job.passes);
    postMessage({ id: job.id, progress: 0.6 });
    m._prepare(planeImage, job.dither, job.passes);
    postMessage({ id: job.id, progress: 0.9 });
    m._preview(job.shown === "4pl" ? planeImage : bitmap, 960, 720);
    const result = {
        bmp: product(m, bitmap),
        planes: product(m, planeImage),
        preview: product(m, preview),
    };
    postMessage({ id: job.id, result }, [result.bmp.buffer, result.planes.buffer, result.preview.buffer]);
}

onmessage = (event) => {
    prepare(event.data).catch((error) => {
        module = null;
        postMessage({ id: event.data.id, error: String((error && error.message) || error) });
    });
};
