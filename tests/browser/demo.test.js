'use strict';

// Drives Korvel's demo as web developers drive a page: puppeteer-core connects to the demo's
// --remote-debugging-port and finds the page, reads and fills it, clicks, waits for a native
// module's answer to show, evaluates, takes a screenshot, hears the console and follows a
// broadcast into the second window. It keeps to what works on both Qt versions: on Qt 5.15 a
// key event over the protocol hangs the engine's input, so text goes in through Input.insertText
// (keyboard.sendCharacter); native menus take only real input and stay out.
//
//   KORVEL_DEMO=<path of korvel-demo> node demo.test.js   (on an X server)

const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const net = require('node:net');
const os = require('node:os');
const test = require('node:test');

const puppeteer = require('puppeteer-core');

const STEP_TIMEOUT_MS = 15000;
const NOTE = 'Written from the browser';

// A port that was free a moment ago on 127.0.0.1.
function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const {port} = server.address();
            server.close(() => resolve(port));
        });
    });
}

// Starts the demo serving its developer tools on \a port; collects what it writes to stderr.
function startDemo(port) {
    const demo = spawn(process.env.KORVEL_DEMO, ['--remote-debugging-port=' + port],
                       {stdio: ['ignore', 'inherit', 'pipe']});
    demo.stderrText = '';
    demo.stderr.on('data', (chunk) => {
        demo.stderrText += chunk;
        process.stderr.write(chunk);
    });
    demo.exited = new Promise((resolve) => demo.on('exit', (code) => resolve(code)));
    return demo;
}

// Connects once the demo's engine serves the protocol.
async function connect(port) {
    const deadline = Date.now() + STEP_TIMEOUT_MS;
    for (;;) {
        try {
            return await puppeteer.connect({browserURL: 'http://127.0.0.1:' + port,
                                            defaultViewport: null});
        } catch (error) {
            if (Date.now() > deadline)
                throw error;
            await new Promise((resolve) => setTimeout(resolve, 200));
        }
    }
}

async function pageAt(browser, path) {
    const target = await browser.waitForTarget((t) => t.url().endsWith(path),
                                               {timeout: STEP_TIMEOUT_MS});
    const page = await target.page();
    page.setDefaultTimeout(STEP_TIMEOUT_MS);
    await page.waitForFunction(() => document.body && document.body.dataset.ready === 'yes');
    return page;
}

test('the demo, driven over its remote debugging port', async (t) => {
    assert.ok(process.env.KORVEL_DEMO, 'KORVEL_DEMO names the demo to start');
    const port = await freePort();
    const demo = startDemo(port);
    let browser = null;
    let page = null;
    let failed = false;
    // Each step needs the ones before it.
    const step = (name, body) => t.test(name, {skip: failed && 'an earlier step failed'},
                                        async () => {
        try {
            await body();
        } catch (error) {
            failed = true;
            throw error;
        }
    });

    try {
        await step('the demo warns that its port hands out every module', async () => {
            browser = await connect(port);
            assert.match(demo.stderrText,
                         new RegExp('WARNING: the developer tools are served on 127\\.0\\.0\\.1:' +
                                    port + ': any process on this machine can connect'));
        });

        await step('finds the page and reads its text', async () => {
            page = await pageAt(browser, '/page/index.html');
            assert.equal(await page.$eval('#info-host', (e) => e.textContent), os.hostname());
            assert.equal(await page.$$eval('#notes .note', (notes) => notes.length), 3);
        });

        await step('fills the form and clicks, and the notes module answers', async () => {
            await page.focus('#note-input');
            await page.keyboard.sendCharacter(NOTE);
            await page.click('#note-form button[type=submit]');
            await page.waitForFunction(
                (text) => Array.from(document.querySelectorAll('#notes .note-text'))
                              .some((note) => note.textContent === text),
                {}, NOTE);
            assert.equal(await page.$eval('#note-input', (input) => input.value), '');
        });

        await step('evaluates a module request in the page', async () => {
            const info = await page.evaluate(
                () => Korvel.connect().then((client) => client.request('system', 'info')));
            assert.equal(info.host, os.hostname());
        });

        await step('takes a screenshot of the page', async () => {
            const png = await page.screenshot();
            assert.equal(png.subarray(1, 4).toString(), 'PNG');
            const [width, height] = await page.evaluate(() => [innerWidth, innerHeight]);
            assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [width, height]);
        });

        await step('hears the page\'s console', async () => {
            const heard = new Promise((resolve) => page.once('console', (m) => resolve(m.text())));
            await page.evaluate(() => console.info('the page says hello'));
            assert.equal(await heard, 'the page says hello');
        });

        await step('follows a broadcast into the second window', async () => {
            await page.click('#open-inbox');
            const inbox = await pageAt(browser, '/page/inbox.html');
            const share = await page.evaluateHandle(
                (text) => Array.from(document.querySelectorAll('#notes .note'))
                              .find((note) => note.querySelector('.note-text').textContent ===
                                              text)
                              .querySelector('.share'),
                NOTE);
            await share.click();
            await inbox.waitForFunction(
                (text) => document.getElementById('messages').textContent.includes(text), {},
                NOTE);
        });

        await step('the close button ends the demo', async () => {
            // The demo may be gone before the protocol has answered the button's release.
            await page.click('#close').catch((error) => {
                if (!/Target closed/.test(error.message))
                    throw error;
            });
            browser.disconnect();
            browser = null;
            assert.equal(await demo.exited, 0);
        });
    } finally {
        if (browser)
            browser.disconnect();
        if (demo.exitCode === null)
            demo.kill('SIGKILL');
    }
});
