// The PC1512 in the page: DOSBox-X's browser build (the npm package `emulators`,
// served from emulators/) as an Amstrad PC1512 with an 8086 and DOS 3.2, running one
// DOS program on one file from drive C:. Each frame is drawn into a 640 × 400 canvas:
// the 16-colour mode comes as 640 × 400, each screen line twice; a frame of another
// size (the text mode before the program starts) is scaled to fit.
"use strict";

const emulatorFolder = "emulators/";

function dosboxConf(command) {
    return `[sdl]
autolock=false
[dosbox]
machine=amstrad
[cpu]
cputype=8086
core=normal
cycles=max
[dos]
ver=3.2
[autoexec]
mount c .
c:
${command}
`;
}

let emulatorsLoaded = null;

function loadEmulators() {
    if (!emulatorsLoaded) {
        emulatorsLoaded = new Promise((resolve, reject) => {
            const script = document.createElement("script");
            script.src = emulatorFolder + "emulators.js";
            script.onload = () => {
                window.emulators.pathPrefix = emulatorFolder;
                resolve(window.emulators);
            };
            script.onerror = () => {
                emulatorsLoaded = null;
                reject(new Error("the emulator's files cannot be loaded"));
            };
            document.head.appendChild(script);
        });
    }
    return emulatorsLoaded;
}

// A frame comes as RGB or as RGBA, 3 or 4 bytes a pixel.
function drawFrame(canvas, rgb, rgba, width, height) {
    const context = canvas.getContext("2d");
    const image = new ImageData(width, height);
    const pixels = rgba || rgb;
    const step = rgba ? 4 : 3;
    for (let i = 0, j = 0; i < width * height; i++, j += step) {
        image.data[4 * i] = pixels[j];
        image.data[4 * i + 1] = pixels[j + 1];
        image.data[4 * i + 2] = pixels[j + 2];
        image.data[4 * i + 3] = 255;
    }
    if (width === canvas.width && height === canvas.height) {
        context.putImageData(image, 0, 0);
        return;
    }
    const frame = new OffscreenCanvas(width, height);
    frame.getContext("2d").putImageData(image, 0, 0);
    context.imageSmoothingEnabled = false;
    context.drawImage(frame, 0, 0, canvas.width, canvas.height);
}

// Runs `program` (PICSHOW.COM or SCRSHOW.COM, its bytes) on `file` ({name, bytes})
// and draws its screen into `canvas`. Returns {pressKey, stop}.
async function startMachine(program, file, canvas) {
    const emulators = await loadEmulators();
    const init = [
        { dosboxConf: dosboxConf(`${program.name} ${file.name}`), jsdosConf: { version: "8.4.2" } },
        { path: program.name, contents: program.bytes },
        { path: file.name, contents: file.bytes },
    ];
    const ci = await emulators.dosboxXWorker(init);
    ci.events().onFrame((rgb, rgba) => {
        if (rgb || rgba) {
            drawFrame(canvas, rgb, rgba, ci.width(), ci.height());
        }
    });
    return {
        pressKey: () => ci.simulateKeyPress(32),
        stop: () => ci.exit(),
    };
}
