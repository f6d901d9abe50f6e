// A page of a host, in TypeScript, checked against the installed korvel.d.ts and the
// declarations that the consumer's build wrote: typed and untyped requests, pushes, the window
// and the ready dialog and desktop modules.

async function greet(client: Korvel.Client): Promise<string> {
    return client.request('typed-greeter', 'hello', {name: 'Ada', times: 2});
}

async function start(): Promise<void> {
    const client: Korvel.Client = await Korvel.connect({dragModule: 'window'});
    const greeting = await client.request<string>('greeter', 'hello', 'Ada');
    const stop = client.on<{cpu: number}>('system', 'stats', (stats) => console.log(stats?.cpu));
    const state: Korvel.WindowState = await client.window.state();
    const controller = new AbortController();
    const file: string | null = await client.dialog.openFile({
        title: 'Open', filters: ['Text (*.txt)'], signal: controller.signal,
    });
    const files: string[] | null = await client.dialog.openFile({multiple: true});
    const choice: string | null = await client.dialog.message({
        kind: 'question', text: 'Save the changes?', buttons: ['Save', 'Discard'],
    });
    if (file !== null)
        await client.desktop.reveal(file);
    await client.desktop.writeText(await client.desktop.readText());
    await client.desktop.openUrl('https://example.com/');
    console.log(greeting, state.maximized, files?.length, choice);
    stop();
}

start().catch((error: unknown) => {
    if (error instanceof Korvel.RequestError)
        console.log(error.module, error.event, error.error);
});
