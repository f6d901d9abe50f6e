// Compiled by korvel_add_page against korvel.d.ts and the declarations that korvel_typescript
// wrote for the typed greeter: without them the answer would not be known to be a string.
async function greet(): Promise<void> {
    const client: Korvel.Client = await Korvel.connect();
    const greeting: string = await client.request('typed-greeter', 'hello', {name: 'page'});
    document.body.dataset.greeting = greeting;
}

greet();
