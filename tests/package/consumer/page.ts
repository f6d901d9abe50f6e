// A page of the typed greeter: checked against the installed korvel.d.ts and the declarations
// that the consumer's build wrote.
async function greet(client: Korvel.Client): Promise<string> {
    return client.request('typed-greeter', 'hello', {name: 'Ada', times: 2});
}
