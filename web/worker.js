// The page's worker: picprep's preparation compiled to WebAssembly, run step by step
// on the decoded picture's RGBA pixels, with the progress after each step, so that
// the page stays responsive while the screen is searched for; then, where the page
// has its mtools, the disk `picprep --disk` makes of the picture.
"use strict";
importScripts("preparation.js");
let diskSupport = true;
try {
    importScripts("mtools.js");
} catch (error) {
    diskSupport = false; // a page built without mtools offers no disk
}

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

// The picture's pixels into the module, fitted.
async function fitted(m, picture, job) {
    const at = m._picture_memory(picture.width, picture.height);
    if (!at) {
        throw new Error(`${picture.name}: no memory for the picture`);
    }
    m.HEAPU8.set(new Uint8Array(picture.pixels), at);
    m._fit(job.fit, job.background);
}

// The first picture's files and preview; then, where the page has its mtools, the
// disks of every picture, each in the shown output's kind, as picprep --disk makes
// them of the pictures named in their order.
async function prepare(job) {
    const m = await preparation();
    const count = job.pictures.length;
    const step = (done) => postMessage({ id: job.id, progress: done / (count + 1) });
    const shown = job.shown === "4pl" ? planeImage : bitmap;
    await fitted(m, job.pictures[0], job);
    step(0.3);
    m._prepare(bitmap, job.dither, job.passes);
    step(0.6);
    m._prepare(planeImage, job.dither, job.passes);
    m._preview(shown, 960, 720);
    const result = {
        bmp: product(m, bitmap),
        planes: product(m, planeImage),
        preview: product(m, preview),
        disks: [],
    };
    if (diskSupport) {
        m._clear_disk_pictures();
        give(m, 3, new TextEncoder().encode(job.pictures[0].name));
        m._add_disk_picture(shown);
        for (let i = 1; i < count; i++) {
            step(i);
            await fitted(m, job.pictures[i], job);
            m._prepare(shown, job.dither, job.passes);
            give(m, 3, new TextEncoder().encode(job.pictures[i].name));
            m._add_disk_picture(shown);
        }
        step(count);
        result.disks = await disks(m, shown);
    }
    const moved = [result.bmp.buffer, result.planes.buffer, result.preview.buffer];
    postMessage({ id: job.id, result }, moved.concat(result.disks.map((d) => d.buffer)));
}

// A bundle from disk_exports.cpp: its environment, configuration, and each disk's
// files and mtools runs.
function readBundle(m, size) {
    const bytes = m.HEAPU8.slice(m._disk_bundle(), m._disk_bundle() + size);
    let at = 0;
    const number = () => {
        const n = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24);
        at += 4;
        return n >>> 0;
    };
    const data = () => {
        const n = number();
        at += n;
        return bytes.subarray(at - n, at);
    };
    const text = () => new TextDecoder().decode(data());
    const list = (item) => Array.from({ length: number() }, item);
    const environment = list(text);
    const configuration = text();
    const disks = list(() => ({
        files: list(() => ({ name: text(), bytes: data() })),
        runs: list(() => list(text)),
    }));
    return { environment, configuration, disks };
}

// Each run a fresh module, in /work holding the disk's files, the configuration and
// the image so far; returns the image.
async function image(environment, configuration, files, runs) {
    let made = null;
    for (const run of runs) {
        const mtools = await Mtools({
            quit: (status, toThrow) => {
                throw toThrow;
            },
            print: () => {},
            printErr: () => {},
            thisProgram: "mtools",
            preRun: [
                (module) => {
                    for (const name of Object.keys(module.ENV)) {
                        delete module.ENV[name];
                    }
                    for (const entry of environment) {
                        const equals = entry.indexOf("=");
                        module.ENV[entry.slice(0, equals)] = entry.slice(equals + 1);
                    }
                },
            ],
        });
        mtools.FS.mkdir("/work");
        mtools.FS.writeFile("/work/mtoolsrc", configuration);
        for (const file of files) {
            mtools.FS.writeFile("/work/" + file.name, file.bytes);
        }
        if (made) {
            mtools.FS.writeFile("/work/DISK.IMG", made);
        }
        mtools.FS.chdir("/work");
        let status;
        try {
            status = mtools.callMain(["-c", ...run]);
        } catch (error) {
            if (error.status === undefined) {
                throw error;
            }
            status = error.status;
        }
        if (status !== 0) {
            throw new Error(`${run[0]} failed`);
        }
        made = mtools.FS.readFile("/work/DISK.IMG");
    }
    return made;
}

async function programBytes(name) {
    const response = await fetch("dos/" + name);
    if (!response.ok) {
        throw new Error(`dos/${name} cannot be loaded`);
    }
    return new Uint8Array(await response.arrayBuffer());
}

function give(m, which, bytes) {
    m.HEAPU8.set(bytes, m._disk_input(which, bytes.length));
}

// The 360 KB disks of the pictures added, their files of the kind of `which`.
async function disks(m, which) {
    const kilobytes = 360;
    give(m, 0, await programBytes("PICSHOW.COM"));
    give(m, 1, await programBytes("SCRSHOW.COM"));
    const empty = readBundle(m, m._empty_disk(kilobytes));
    give(m, 2, await image(empty.environment, empty.configuration, [], empty.disks[0].runs));
    const size = m._picture_disks(kilobytes, which);
    if (size === 0) {
        throw new Error("a picture does not fit on a disk");
    }
    const bundle = readBundle(m, size);
    const images = [];
    for (const d of bundle.disks) {
        images.push(await image(bundle.environment, bundle.configuration, d.files, d.runs));
    }
    return images;
}

onmessage = (event) => {
    prepare(event.data).catch((error) => {
        module = null;
        postMessage({ id: event.data.id, error: String((error && error.message) || error) });
    });
};
