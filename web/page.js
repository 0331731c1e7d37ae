// The page: a picture chosen or dropped is decoded by the browser (its EXIF
// orientation applied), its RGBA pixels go to the worker, which prepares both
// outputs' screens and files as picprep does, and the preview of the chosen one is
// drawn at 960 × 720. "Show on the PC1512" runs the DOS program on it in DOSBox-X's
// PC1512. document.body.dataset.state says where the page is, for the user's
// styles and for automation: ready, preparing, prepared, showing or error.
"use strict";

// The largest picture the page takes: its RGBA pixels, a copy for the worker and
// the worker's own fit fit in the 2 GB a WebAssembly module may have.
const pixelLimit = 40000000;
const previewWidth = 960;
const previewHeight = 720;

const page = {
    pictures: [], // each {name, width, height, pixels}, decoded; the first is shown
    picture: null, // the first
    outputs: null, // {bmp, planes}, the files of the last preparation
    urls: [],
    worker: null,
    job: 0, // the number of the latest preparation asked for
    machine: null,
};

const $ = (id) => document.getElementById(id);

function setState(state) {
    document.body.dataset.state = state;
    $("show").disabled = state !== "prepared";
}

function say(text) {
    $("message").textContent = text;
}

function fail(text) {
    say(text);
    setState("error");
}

// The picture's pixels as the browser decodes them: through createImageBitmap, or
// for what it will not take (an SVG), through an image element.
async function decodedImage(file) {
    try {
        return await createImageBitmap(file, {
            imageOrientation: "from-image",
            premultiplyAlpha: "none",
        });
    } catch (error) {
        const url = URL.createObjectURL(file);
        try {
            const image = new Image();
            image.src = url;
            await image.decode();
            if (!image.naturalWidth || !image.naturalHeight) {
                throw new Error("no size");
            }
            return image;
        } finally {
            URL.revokeObjectURL(url);
        }
    }
}

async function decode(file) {
    let image;
    try {
        image = await decodedImage(file);
    } catch (error) {
        return { error: `${file.name}: this browser cannot decode it as a picture` };
    }
    const width = image.width || image.naturalWidth;
    const height = image.height || image.naturalHeight;
    if (width * height > pixelLimit) {
        return {
            error:
                `${file.name}: ${width} × ${height} is larger than this page handles ` +
                `(${pixelLimit / 1000000} megapixels); picprep on the command line takes it`,
        };
    }
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, width, height).data.buffer;
    return { name: file.name, width, height, pixels };
}

function options() {
    const colour = $("background").value;
    return {
        fit: Number($("fit").value),
        background: parseInt(colour.slice(1), 16),
        dither: Number($("dither").value),
        passes: 16,
        shown: $("output").value,
    };
}

// The emulator stops at once, without its key: the picture it shows is changing.
function stopShowing() {
    if (page.machine) {
        page.machine.stop();
        page.machine = null;
    }
    $("machine").hidden = true;
}

// The links offer nothing while their files are being made again.
function withdrawDownloads() {
    for (const id of ["download-bmp", "download-4pl", "download-disk"]) {
        $(id).removeAttribute("href");
        $(id).setAttribute("aria-disabled", "true");
    }
    $("download-disk").textContent = "360 KB disk (.img)";
    document.querySelectorAll(".extra-disk").forEach((link) => link.remove());
}

function prepare() {
    if (!page.picture) {
        return;
    }
    stopShowing();
    withdrawDownloads();
    const p = page.picture;
    page.job += 1;
    setState("preparing");
    const more = page.pictures.length > 1 ? ` and ${page.pictures.length - 1} more` : "";
    say(`Preparing ${p.name} (${p.width} × ${p.height})${more}…`);
    $("progress").value = 0;
    const pictures = page.pictures.map((q) => ({ name: q.name, width: q.width,
                                                height: q.height, pixels: q.pixels.slice(0) }));
    const job = Object.assign({ id: page.job, pictures }, options());
    page.worker.postMessage(job, pictures.map((q) => q.pixels));
}

function stem(name) {
    const dot = name.lastIndexOf(".");
    return (dot > 0 ? name.slice(0, dot) : name) || "picture";
}

function offer(link, bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    page.urls.push(url);
    link.href = url;
    link.download = name;
    link.setAttribute("aria-disabled", "false");
}

function prepared(result) {
    const preview = new ImageData(new Uint8ClampedArray(result.preview.buffer),
                                  previewWidth, previewHeight);
    $("preview").getContext("2d").putImageData(preview, 0, 0);
    page.urls.forEach((url) => URL.revokeObjectURL(url));
    page.urls = [];
    page.outputs = result;
    const name = stem(page.picture.name);
    offer($("download-bmp"), result.bmp, name + ".bmp", "image/bmp");
    offer($("download-4pl"), result.planes, name + ".4pl", "application/octet-stream");
    // One disk is NAME.img; more are NAME-1.img, NAME-2.img, ..., as picprep names
    // them; each after the first gets a link of its own.
    document.querySelectorAll(".extra-disk").forEach((link) => link.remove());
    result.disks.forEach((disk, i) => {
        let link = $("download-disk");
        if (i > 0) {
            link = document.createElement("a");
            link.id = `download-disk-${i + 1}`;
            link.className = "download extra-disk";
            link.textContent = `Disk ${i + 1} (.img)`;
            $("actions").appendChild(link);
        }
        const number = result.disks.length > 1 ? `-${i + 1}` : "";
        offer(link, disk, `${name}${number}.img`, "application/octet-stream");
    });
    if (result.disks.length > 1) {
        $("download-disk").textContent = "Disk 1 (.img)";
    }
    $("progress").value = 1;
    say([`${page.picture.name}: prepared.`].concat(page.failures || []).join(" "));
    setState("prepared");
}

function startWorker() {
    page.worker = new Worker("worker.js");
    // Only the latest job's messages count: an older one's are dropped.
    page.worker.onmessage = (event) => {
        const m = event.data;
        if (m.id !== page.job) {
            return;
        }
        if (m.progress !== undefined) {
            $("progress").value = m.progress;
        } else if (m.error) {
            fail(`${page.picture.name}: cannot be prepared: ${m.error}`);
        } else if (m.result) {
            prepared(m.result);
        }
    };
    page.worker.onerror = (event) => {
        event.preventDefault();
        fail(`The preparation stopped: ${event.message || "the worker failed"}`);
    };
}

// The pictures chosen or dropped, decoded in their order: the first is shown and
// gives the files; all of them go on the disks. One that cannot be decoded is said
// and left out, as picprep leaves it out.
async function choose(files) {
    if (!files || files.length === 0) {
        return;
    }
    setState("preparing");
    const decoded = [];
    const failures = [];
    for (const file of files) {
        say(`Decoding ${file.name}…`);
        const picture = await decode(file);
        if (picture.error) {
            failures.push(picture.error);
        } else {
            decoded.push(picture);
        }
    }
    if (decoded.length === 0) {
        page.pictures = [];
        page.picture = null;
        stopShowing();
        withdrawDownloads();
        $("preview").getContext("2d").clearRect(0, 0, previewWidth, previewHeight);
        fail(failures.join(" "));
        return;
    }
    page.pictures = decoded;
    page.picture = decoded[0];
    page.failures = failures;
    prepare();
}

async function show() {
    if (document.body.dataset.state !== "prepared") {
        return;
    }
    const planes = $("output").value === "4pl";
    const program = planes ? "SCRSHOW.COM" : "PICSHOW.COM";
    setState("showing");
    say("Starting the PC1512…");
    $("machine").hidden = false;
    try {
        const response = await fetch("dos/" + program);
        if (!response.ok) {
            throw new Error(`dos/${program} cannot be loaded`);
        }
        page.machine = await startMachine(
            { name: program, bytes: new Uint8Array(await response.arrayBuffer()) },
            {
                name: planes ? "PICTURE.4PL" : "PICTURE.BMP",
                bytes: new Uint8Array(planes ? page.outputs.planes : page.outputs.bmp),
            },
            $("screen"));
        $("screen").focus();
        say(`${program} is showing the picture: press any key to end it.`);
    } catch (error) {
        $("machine").hidden = true;
        fail(`The PC1512 cannot be started: ${error.message || error}`);
    }
}

// A key ends the program as on the machine; the emulator is stopped once it has.
function endShowing() {
    const machine = page.machine;
    page.machine = null;
    machine.pressKey();
    setTimeout(() => {
        machine.stop();
        $("machine").hidden = true;
        say(`${page.picture.name}: prepared.`);
        setState("prepared");
        $("show").focus();
    }, 500);
}

function listen() {
    $("picture").addEventListener("change", (event) => choose(Array.from(event.target.files)));
    // A picture dropped anywhere on the page is taken, rather than opened in place of
    // the page.
    const drop = $("drop");
    document.addEventListener("dragover", (event) => {
        event.preventDefault();
        drop.classList.add("over");
    });
    document.addEventListener("dragleave", (event) => {
        if (!event.relatedTarget) {
            drop.classList.remove("over");
        }
    });
    document.addEventListener("drop", (event) => {
        event.preventDefault();
        drop.classList.remove("over");
        choose(Array.from(event.dataTransfer.files));
    });
    for (const id of ["fit", "background", "dither", "output"]) {
        $(id).addEventListener("change", prepare);
    }
    $("show").addEventListener("click", show);
    document.addEventListener("keydown", (event) => {
        if (document.body.dataset.state === "showing" && page.machine) {
            event.preventDefault();
            endShowing();
        }
    });
}

function start() {
    if (typeof WebAssembly !== "object" || typeof Worker !== "function") {
        fail("This browser has no WebAssembly (or no Web Workers): the page cannot prepare " +
             "pictures in it. picprep on the command line can.");
        $("picture").disabled = true;
        return;
    }
    startWorker();
    listen();
    setState("ready");
}

start();
