// Type declarations for Korvel's page-side client, qrc:///korvel/korvel.js.
// The script defines one global, Korvel; load it after qrc:///qtwebchannel/qwebchannel.js.

declare namespace Korvel {
    /** Any value that a JSON text can hold. */
    type Json = null | boolean | number | string | Json[] | { [member: string]: Json };

    /** A push or broadcast as the host sends it; module is "*" for a broadcast. */
    interface PushEnvelope<T = Json> {
        module: string;
        event: string;
        /** Missing when the host pushed the event without data. */
        data?: T;
    }

    interface ConnectOptions {
        /** Module told of the pointer entering and leaving drag regions (see dragRegion). */
        dragModule?: string;
    }

    /** Rejection of a request that the host answered with an "error" reply. */
    class RequestError extends Error {
        /** The reply's "error" value, whatever its type; also the message when a string. */
        readonly error: Json;
        readonly module: string;
        readonly event: string;
    }

    interface Client {
        /**
         * Sends {module, event, data} to the host. Resolves with the reply's "data" (undefined
         * when the reply has none); rejects with a RequestError for an "error" reply, for
         * instance "can't find module handler" or "<event> have not any handler".
         */
        request<T = Json>(module: string, event: string, data?: unknown): Promise<T | undefined>;

        /**
         * Calls handler for every push of event from module; module "*" receives broadcasts.
         * Returns a function that ends this subscription.
         */
        on<T = Json>(module: string, event: string,
                     handler: (data: T | undefined, envelope: PushEnvelope<T>) => void): () => void;

        /** Asks module for a native context menu with data; resolves once the menu closed. */
        contextMenu(module: string, data?: unknown): Promise<void>;

        /**
         * Sends "drag-enter" to module when the pointer comes over an element marked
         * data-korvel-drag (outside any data-korvel-no-drag element in it), and "drag-leave"
         * when it goes; one module at a time. Returns a function that stops watching.
         */
        dragRegion(module: string): () => void;
    }

    /** Resolves with the page's client, the same one for every call. */
    function connect(options?: ConnectOptions): Promise<Client>;

    /** The module name of broadcasts. */
    const BROADCAST: "*";
}
