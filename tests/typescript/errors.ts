// Calls that must not type-check: each line below its @ts-expect-error has to fail.

async function wrongCalls(client: Korvel.Client): Promise<void> {
    // @ts-expect-error a field of the wrong type
    client.request('notes', 'add', {text: 1, tags: []});
    // @ts-expect-error a missing member
    client.request('notes', 'add', {tags: []});
    // @ts-expect-error an excess member in an object literal
    client.request('notes', 'add', {text: 'a', tags: [], colour: 'red'});
    // @ts-expect-error data left out where it is required
    client.request('notes', 'add');
    // @ts-expect-error an element of the wrong type
    client.request('notes', 'add', {text: 'a', tags: ['a', 2]});
    // @ts-expect-error an event that the module does not declare
    client.request('notes', 'nope');
    // @ts-expect-error a push is no request
    client.request('notes', 'changed');
    // @ts-expect-error an event name that is not a literal, on a declared module
    client.request('notes', String('add'), {text: 'a', tags: []});
    // @ts-expect-error an enum value that is not declared
    client.request('shapes', 'echo', {name: 's', path: [], sizes: {}, gaps: [], priorities: ['medium'], 'extra-data': 1});
    // @ts-expect-error a text where binary data goes
    client.request('shapes', 'store', {name: 'a', bytes: 'AAE='});
    // @ts-expect-error a number where a stream goes
    client.request('shapes', 'pipe', {name: 'a', body: 1});
    // @ts-expect-error a stream of strings where a stream of bytes goes
    client.request('shapes', 'pipe', {name: 'a', body: new ReadableStream<string>()});
    // @ts-expect-error a map value of the wrong type
    client.request('shapes', 'total', {a: 'one'});
    // @ts-expect-error the options of the wrong type
    client.request('notes', 'list', undefined, {onProgress: 3});

    const added = await client.request('notes', 'add', {text: 'a', tags: []});
    // @ts-expect-error the reply is a list of notes
    const wrongReply: string = added;
    const found = await client.request('notes', 'find', {id: 1});
    // @ts-expect-error an optional reply may be undefined
    found.text;
    // @ts-expect-error an optional member may be undefined
    const color: string = added[0].color;
    const stored = await client.request('shapes', 'store', {name: 'a', bytes: new Uint8Array()});
    // @ts-expect-error binary values arrive as Uint8Array
    const blob: Blob = stored.bytes;
    const fetched = await client.request('shapes', 'fetch', 'a');
    // @ts-expect-error the host's stream is a stream of Uint8Array
    const strings: ReadableStream<string> = fetched.body;
    // @ts-expect-error progress notices of the wrong type
    client.request('notes', 'export', {format: 'a', pages: 1}, {onProgress: (p: string) => p});
    // @ts-expect-error a void reply holds nothing
    const nothing: number = await client.request('notes', 'remove', {id: 1});

    // @ts-expect-error a push that the module does not declare
    client.on('notes', 'added', () => {});
    // @ts-expect-error a push handler for data of another type
    client.on('notes', 'changed', (data: string) => data);
    // @ts-expect-error a request is no push
    client.on('notes', 'add', () => {});
    // @ts-expect-error a stream of texts is no stream of bytes
    const texts: Korvel.Data = new ReadableStream<string>();
    // @ts-expect-error streamOf takes a Blob
    Korvel.streamOf(new Uint8Array(1));
    console.log(wrongReply, color, blob, strings, nothing, texts);
}
