'use strict';

// The main window's page. Everything native goes through the Korvel client: requests to the
// "notes" (notes.js), "system" and "window" modules, pushes from them, broadcasts from any window.

/** @type {(id: string) => HTMLElement} */
const byId = (id) => document.getElementById(id);
const cpuHistory = [];
const CPU_SAMPLES = 30;

function toast(text, kind) {
    const item = document.createElement('div');
    item.className = 'toast' + (kind ? ' ' + kind : '');
    item.textContent = text;
    byId('toasts').appendChild(item);
    setTimeout(() => item.remove(), 3500);
}

function showError(error) {
    toast(error.message, 'error');
}

function formatUptime(seconds) {
    const days = Math.floor(seconds / 86400);
    const hours = Math.floor(seconds % 86400 / 3600);
    const minutes = Math.floor(seconds % 3600 / 60);
    return (days ? days + 'd ' : '') + hours + 'h ' + String(minutes).padStart(2, '0') + 'm';
}

function formatGiB(kib) {
    return (kib / 1048576).toFixed(1) + ' GiB';
}

function renderCpu(percent) {
    cpuHistory.push(percent);
    if (cpuHistory.length > CPU_SAMPLES)
        cpuHistory.shift();
    // The scale follows the load, so that a quiet machine still shows its curve.
    const top = Math.min(100, Math.max(10, ...cpuHistory) * 1.25);
    const step = 300 / (CPU_SAMPLES - 1);
    const offset = (CPU_SAMPLES - cpuHistory.length) * step;
    const points = cpuHistory.map((value, i) =>
        (offset + i * step).toFixed(1) + ',' + (62 - Math.min(value, top) / top * 56).toFixed(1));
    const line = 'M' + points.join(' L');
    const chart = byId('cpu-chart');
    chart.querySelector('.chart-line').setAttribute('d', line);
    chart.querySelector('.chart-area').setAttribute(
        'd', line + ' L' + (offset + (cpuHistory.length - 1) * step).toFixed(1) + ',64 L' +
                 offset.toFixed(1) + ',64 Z');
    byId('cpu-value').textContent = percent.toFixed(0) + '%';
}

function renderStats(stats) {
    byId('clock').textContent = stats.time;
    renderCpu(stats.cpu);
    const used = stats.memoryUsedKiB, total = stats.memoryTotalKiB;
    byId('memory-value').textContent = formatGiB(used) + ' of ' + formatGiB(total);
    byId('memory-meter').style.width = (total ? 100 * used / total : 0).toFixed(1) + '%';
    byId('uptime').textContent = formatUptime(stats.uptime);
    byId('last-push').textContent = 'Last push: system/stats at ' + stats.time;
    document.body.dataset.samples = Number(document.body.dataset.samples || 0) + 1;
}

function renderInfo(info) {
    byId('info-host').textContent = info.host;
    byId('info-os').textContent = info.os;
    byId('info-os').title = info.os + ', ' + info.arch + ', kernel ' + info.kernel;
    byId('info-qt').textContent = info.qt;
    byId('versions').textContent = 'Korvel ' + info.korvel + ' · Qt ' + info.qt;
}

function renderWindowState(state) {
    document.body.classList.toggle('maximized', state.maximized);
    byId('maximize').title = state.maximized ? 'Restore' : 'Maximize';
}

// The title bar's own buttons are data-korvel-window elements, which korvel.js wires itself.
function wireWindowButtons(client) {
    byId('open-inbox').addEventListener('click',
                                        () => client.request('window', 'open-inbox').catch(showError));
    client.window.onState(renderWindowState);
}

// A long task on the host's thread pool: progress fills the bar, Cancel aborts the request.
function wireTask(client) {
    const start = byId('task-start');
    const cancel = byId('task-cancel');
    const state = byId('task-state');
    const meter = byId('task-meter');
    let controller = null;
    start.addEventListener('click', () => {
        controller = new AbortController();
        start.disabled = true;
        cancel.disabled = false;
        meter.style.width = '0%';
        state.textContent = 'Running…';
        client.request('tasks', 'scan', 100, {
            signal: controller.signal,
            onProgress: (percent) => {
                meter.style.width = percent + '%';
                state.textContent = percent + ' %';
            },
        }).then((result) => {
            state.textContent = 'Done: checksum ' + result.checksum.slice(0, 8);
        }, (error) => {
            state.textContent = error.name === 'AbortError' ? 'Cancelled' : 'Failed';
            if (error.name !== 'AbortError')
                showError(error);
        }).finally(() => {
            start.disabled = false;
            cancel.disabled = true;
        });
    });
    cancel.addEventListener('click', () => controller && controller.abort());
}

async function main() {
    const client = await Korvel.connect({dragModule: 'window'});
    wireWindowButtons(client);
    wireNotes(client);
    wireTask(client);
    client.on('system', 'stats', renderStats);
    client.on('*', 'note-shared', (note) => {
        byId('last-push').textContent = 'Broadcast: a note was shared at ' + note.time;
    });

    const [info] = await Promise.all([client.request('system', 'info'), loadNotes(client)]);
    renderInfo(info);
    const connection = byId('connection');
    connection.classList.add('online');
    connection.lastElementChild.textContent = 'Connected to ' + info.host;
    document.body.dataset.ready = 'yes';
}

main().catch(showError);
