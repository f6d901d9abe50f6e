// A page of the typed modules in shapesapi.h: it must type-check against korvel.d.ts and the
// declarations that korvel_typescript writes for them.

async function typedPage(client: Korvel.Client): Promise<void> {
    // data, reply and progress as declared
    const added: Korvel.Types.Note[] = await client.request('notes', 'add',
                                                            {text: 'Buy milk', tags: ['home']});
    const text: string = added[0].text;
    const color: string | undefined = added[0].color;
    const priority: 'low' | 'high' | 'urgent' = added[0].priority;
    await client.request('notes', 'add', {text: 'pinned', pinned: true, tags: []});
    const all = await client.request('notes', 'list');
    all.forEach((note) => note.created.trim());
    const removed: undefined = await client.request('notes', 'remove', {id: 1});
    const found = await client.request('notes', 'find', {id: 2});
    if (found !== undefined)
        found.tags.push('seen');
    const controller = new AbortController();
    const exported = await client.request('notes', 'export', {format: 'pdf', pages: 3}, {
        signal: controller.signal,
        onProgress: (fraction) => fraction.toFixed(2),
    });
    const bytes: number = exported.bytes;

    // optional data may be left out; binary values are sent as buffers or blobs and arrive as
    // Uint8Array
    await client.request('shapes', 'maybe');
    await client.request('shapes', 'maybe', {x: 1, y: 2});
    const stored = await client.request('shapes', 'store',
                                        {name: 'a', bytes: new Uint8Array([1]), thumbnail: new Blob()});
    const first: number = stored.bytes[0];
    await client.request('shapes', 'store', {name: 'b', bytes: new ArrayBuffer(4)});
    const total: number = await client.request('shapes', 'total', {a: 1, b: 2});
    await client.request('shapes', 'echo', {
        name: 's', path: [{x: 0, y: 0}], sizes: {}, gaps: [1, null], priorities: ['high'],
        'extra-data': {anything: [true, null]}, layers: [{k: {x: 1, y: 1}}],
    });

    // a page's stream of bytes goes in the data; the host's stream arrives as one of Uint8Array
    const piped = await client.request('shapes', 'pipe', {
        name: 'p', body: new Blob(['x']).stream(), preview: new ReadableStream<ArrayBuffer>(),
    });
    const chunk: Uint8Array | undefined = (await piped.body.getReader().read()).value;
    const fetched = await client.request('shapes', 'fetch', 'text');
    await client.request('shapes', 'pipe', {name: 'q', body: fetched.body});

    // pushes
    client.on('notes', 'changed', (notes) => notes.map((note) => note.id + 1));
    client.on('notes', 'cleared', (data: undefined, envelope) => envelope.module);
    client.on('shapes', 'moved', (point) => point.x + point.y);

    // modules without declarations, non-literal names and explicit type arguments: untyped
    const anything: Korvel.Json | undefined = await client.request('other', 'any', {free: 1});
    const typedByHand = await client.request<{n: number}>('other', 'count');
    const n: number | undefined = typedByHand?.n;
    const moduleName: string = 'notes';
    await client.request(moduleName, 'whatever', 42);
    client.on('*', 'note-shared', (data) => data);
    client.on(moduleName, 'changed', (data) => data);

    // streams of bytes go anywhere in the data, and arrive where a module put one
    const streamed: Korvel.Data = {
        file: Korvel.streamOf(new Blob(['a'])),
        views: [new ReadableStream<DataView>(), new ReadableStream<ArrayBuffer>()],
    };
    const arrived = await client.request<Korvel.Value>('other', 'stream', streamed);
    if (arrived instanceof ReadableStream)
        (await arrived.getReader().read()).value?.byteOffset;
    const place: Korvel.Wire.Place = {at: '/data', stream: '0123', size: 4};

    // a failure's message is the error's own, and its value stays in .error
    try {
        await client.request('notes', 'add', {text: 'x', tags: []});
    } catch (error) {
        if (error instanceof Korvel.RequestError)
            console.log(error.message, error.error);
    }
    console.log(text, color, priority, removed, bytes, first, total, chunk, anything, n, place);
}
