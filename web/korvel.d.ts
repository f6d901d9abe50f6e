// Type declarations for Korvel's page-side client, qrc:///korvel/korvel.js.
// The script defines one global, Korvel; load it after qrc:///qtwebchannel/qwebchannel.js.

declare namespace Korvel {
    /** Any value that a JSON text can hold. */
    type Json = null | boolean | number | string | Json[] | { [member: string]: Json };

    /**
     * A value as the client hands it over from the host: JSON, with a Uint8Array wherever a
     * module put a binary value (nlohmann::json::binary), and a ReadableStream wherever it put
     * a stream (ByteStream::toPage), whose bytes come as the page reads them.
     */
    type Value = null | boolean | number | string | Uint8Array | ReadableStream<Uint8Array> |
        Value[] | { [member: string]: Value };

    /**
     * A stream of bytes that a page sends: each chunk an ArrayBuffer, a typed array or a
     * DataView. It must not be locked; the request reads it, at the module's pace, after it is
     * sent. Korvel.streamOf(blob) declares its size too.
     */
    type StreamData = ReadableStream<Uint8Array | ArrayBuffer | ArrayBufferView>;

    /**
     * A binary value that a page sends, anywhere in the data of a request: an ArrayBuffer, any
     * typed array, a DataView, a Blob (a File too), or a stream of bytes. The module finds a
     * binary value there, or a ByteStream for a stream.
     */
    type BinaryData = BufferSource | Blob | StreamData;

    /** What a page may send as the data of a request: JSON, with BinaryData anywhere in it. */
    type Data = null | boolean | number | string | BinaryData | Data[] | { [member: string]: Data };

    /** A push or broadcast as the host sends it; module is "*" for a broadcast. */
    interface PushEnvelope<T = Value> {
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
        /**
         * The reply's "error" value, whatever its type; also the message when a string, and its
         * "message" the message when an object with a string "message".
         */
        readonly error: Value;
        readonly module: string;
        readonly event: string;
    }

    /** The host window's state as the window module pushes it. */
    interface WindowState {
        maximized: boolean;
        minimized: boolean;
        fullScreen: boolean;
        /** None of maximized, minimized and fullScreen. */
        normal: boolean;
        /** The window has the keyboard focus. */
        active: boolean;
    }

    /**
     * The host window, through its window module (WindowModule, registered as "window").
     * Elements marked data-korvel-window="minimize", "maximize" (maximize or restore) or "close"
     * act as these buttons without script of the page's own; they are never part of a drag
     * region.
     */
    interface WindowControls {
        minimize(): Promise<void>;
        /** Maximizes a normal window and restores a maximized one. */
        toggleMaximize(): Promise<void>;
        close(): Promise<void>;
        state(): Promise<WindowState>;
        /**
         * Calls handler with the current state and then on every change, whoever made it (the
         * page, a double-click on the title bar, the window system). Returns a function that
         * ends this subscription.
         */
        onState(handler: (state: WindowState) => void): () => void;
    }

    /** Options of every dialog of the dialog module. */
    interface DialogOptions {
        /** The dialog's window title. */
        title?: string;
        /** Aborting it closes the dialog; the promise rejects with DOMException "AbortError". */
        signal?: AbortSignal;
    }

    interface FolderDialogOptions extends DialogOptions {
        /** The folder that the dialog starts in; used only when it is an existing folder. */
        folder?: string;
    }

    interface OpenFileOptions extends FolderDialogOptions {
        /** Name filters such as "Images (*.png *.jpg)"; the first is selected. */
        filters?: string[];
        /** Lets the user choose several files; the answer is then a list of paths. */
        multiple?: boolean;
    }

    interface SaveFileOptions extends FolderDialogOptions {
        /** The suggested name of the file, without a folder. */
        name?: string;
        filters?: string[];
    }

    interface MessageOptions extends DialogOptions {
        /** The box's icon; "information" when missing. */
        kind?: "information" | "warning" | "question";
        /** Shown as plain text. */
        text?: string;
        /** The buttons' texts in order, the first the default; ["OK"], or ["Yes", "No"] for a question. */
        buttons?: string[];
    }

    /**
     * The system's dialogs, through the dialog module (DialogModule, registered as "dialog"):
     * window-modal on the view's window, one at a time. Each resolves once its dialog has
     * closed, with what the user chose there, or null when they cancelled or closed it.
     */
    interface DialogControls {
        openFile(options: OpenFileOptions & { multiple: true }): Promise<string[] | null>;
        openFile(options?: OpenFileOptions & { multiple?: false }): Promise<string | null>;
        openFile(options: OpenFileOptions): Promise<string | string[] | null>;
        openFolder(options?: FolderDialogOptions): Promise<string | null>;
        saveFile(options?: SaveFileOptions): Promise<string | null>;
        /** Resolves with the text of the button pressed. */
        message(options: MessageOptions): Promise<string | null>;
    }

    /** Services of the desktop, through the desktop module (DesktopModule, registered as "desktop"). */
    interface DesktopControls {
        /** Opens an http, https or mailto URL in the system's browser or mail program; rejects any other. */
        openUrl(url: string): Promise<void>;
        /** Shows the file or folder at an absolute path in the file manager, selected where it can. */
        reveal(path: string): Promise<void>;
        /** Resolves with the clipboard's text; rejects ("needs a user action") unless the user gave input to the view just before. */
        readText(): Promise<string>;
        writeText(text: string): Promise<void>;
    }

    /** Options of one request. */
    interface RequestOptions<P = Value> {
        /** Aborting it cancels the request; the promise rejects with DOMException "AbortError". */
        signal?: AbortSignal;
        /** Sees the data of each progress notice that the host sends before its answer. */
        onProgress?: (data: P) => void;
    }

    /** The texts that cross msgToQt and signalToWeb, as the host writes them. */
    namespace Wire {
        /** A request id, chosen by the page; ids of other types count as absent. */
        type Id = number | string;
        /**
         * The place of a binary value, a JSON Pointer to a null in the envelope, and its bytes:
         * inside as base64, or on the byte path under a ticket (korvel:<ticket>, from a file:
         * document korvel-local:<ticket>; a receipt from the upload socket in a request).
         */
        type Place = { at: string; base64: string } | { at: string; ticket: string } | StreamPlace;
        /**
         * The place of a stream: its bytes go over ws://127.0.0.1:<port>/<ticket>, from the
         * page for a ticket of StreamsReply, from the host for one that StreamReply opens; size
         * is the size that the host declared, when it did.
         */
        type StreamPlace = { at: string; stream: string; size?: number };
        /** "binary" names the binary values of "data", which holds null in their places. */
        interface Request { module: string; event?: string; data?: Json; id?: Id; binary?: Place[]; }
        /** Cancels the pending request id: answered {} or {"error":"no pending request"}. */
        interface Cancel { cancel: Id; }
        /** The reply to a request that the host answers later. */
        interface Pending { pending: Id; }
        /** The later answer: "data" is missing when the answer is null. */
        interface Answer { binary?: Place[]; data?: Json; module: string; reply: Id; }
        interface Failure { binary?: Place[]; error: Json; module: string; reply: Id; }
        interface Progress { binary?: Place[]; data: Json; module: string; progress: Id; }
        /** The page's client reads long texts by ticket until its document goes; answered {}. */
        interface Accept { accept: "text"; }
        /** Asks to upload values of these sizes; answered UploadReply or an "error". */
        interface Upload { upload: number[]; }
        /** Each value goes to ws://127.0.0.1:<port>/<ticket>, which sends back its receipt. */
        interface UploadReply { upload: { port: number; tickets: string[] } }
        /** Asks for sockets for streams that declare these sizes (-1: unknown); answered StreamsReply or an "error". */
        interface Streams { streams: number[]; }
        /**
         * The page sends each stream's chunks over its socket, with never more than the host's
         * streamWindow bytes that the host has not taken (it sends the total that it took as
         * text), and closes it: 1000 at the end, 4000 with the reason when it fails.
         */
        interface StreamsReply { streams: { port: number; tickets: string[] } }
        /** Asks for the socket of a stream that the host sends; answered StreamReply or an "error". */
        interface Stream { stream: string; }
        /**
         * The page sends the total of the bytes that it took as text; the host closes with 1000
         * after the last message, 4000 with the reason when it fails.
         */
        interface StreamReply { stream: { port: number } }
        /** An envelope whose text is on the byte path, under a ticket (or, from the page, a receipt). */
        interface Text { text: string; }
    }

    /**
     * Typed modules. The declarations that korvel_typescript() writes from the host's C++ Api
     * types merge into these two: an interface per struct and a union per enum in Types, and an
     * entry per module in Modules. Calls on a declared module are then checked: its requests'
     * data, replies and progress, and its pushes. Other modules, and names that are not literal
     * types, keep the untyped calls.
     */
    namespace Types {}
    interface Modules {}

    /** The names of the declared modules. */
    type ModuleName = keyof Modules & string;
    /** Any other name: a module without declarations, or a name that is not a literal type. */
    type UndeclaredModule<M extends string> = M extends ModuleName ? never : M;
    type RequestsOf<M extends ModuleName> = Modules[M] extends { requests: infer R } ? R : never;
    type PushesOf<M extends ModuleName> = Modules[M] extends { pushes: infer P } ? P : never;
    type RequestEvent<M extends ModuleName> = keyof RequestsOf<M> & string;
    type PushEvent<M extends ModuleName> = keyof PushesOf<M> & string;
    type RequestPart<M extends ModuleName, E extends RequestEvent<M>, Part extends string> =
        RequestsOf<M>[E] extends { [K in Part]: infer T } ? T : never;
    /** A declared request's data (undefined: none), reply and progress notices. */
    type RequestData<M extends ModuleName, E extends RequestEvent<M>> = RequestPart<M, E, "data">;
    type RequestReply<M extends ModuleName, E extends RequestEvent<M>> = RequestPart<M, E, "reply">;
    type RequestProgress<M extends ModuleName, E extends RequestEvent<M>> =
        RequestPart<M, E, "progress">;
    /** The data and options of a declared request; the data may be left out when it may be undefined. */
    type RequestArguments<M extends ModuleName, E extends RequestEvent<M>> =
        undefined extends RequestData<M, E>
            ? [data?: RequestData<M, E>, options?: RequestOptions<RequestProgress<M, E>>]
            : [data: RequestData<M, E>, options?: RequestOptions<RequestProgress<M, E>>];
    type PushData<M extends ModuleName, E extends PushEvent<M>> = PushesOf<M>[E];

    /**
     * The error value of a request whose data has the wrong shape, or whose reply the page
     * could not hold: path is a JSON Pointer into the data ("" for the data itself).
     */
    interface InvalidData {
        message: string;
        path: string;
    }

    interface Client {
        /** The host window's buttons and state. */
        readonly window: WindowControls;
        /** The system's dialogs. */
        readonly dialog: DialogControls;
        /** The browser, the file manager and the clipboard. */
        readonly desktop: DesktopControls;

        /**
         * Sends {module, event, data, id} to the host; data is Data, with BinaryData anywhere in
         * it. Resolves with the answer's "data" (undefined when it has none), whether the host
         * answers at once or later; rejects with a RequestError for an "error" answer, for
         * instance "can't find module handler", "<event> have not any handler", "request
         * abandoned" or "request is too large".
         */
        request<M extends ModuleName, E extends RequestEvent<M>>(
            module: M, event: E, ...rest: RequestArguments<M, E>): Promise<RequestReply<M, E>>;
        request<T = Value, P = Value, M extends string = string>(
            module: UndeclaredModule<M>, event: string, data?: unknown,
            options?: RequestOptions<P>): Promise<T | undefined>;

        /**
         * Calls handler for every push of event from module; module "*" receives broadcasts.
         * Returns a function that ends this subscription.
         */
        on<M extends ModuleName, E extends PushEvent<M>>(
            module: M, event: E,
            handler: (data: PushData<M, E>, envelope: PushEnvelope<PushData<M, E>>) => void): () => void;
        on<T = Value, M extends string = string>(
            module: UndeclaredModule<M>, event: string,
            handler: (data: T | undefined, envelope: PushEnvelope<T>) => void): () => void;

        /**
         * Asks module for a native context menu with data; resolves once the menu has closed
         * and its chosen action has run. The engine goes on serving pages meanwhile.
         */
        contextMenu(module: string, data?: unknown, options?: RequestOptions): Promise<void>;

        /**
         * Sends "drag-enter" to module when the pointer comes over an element marked
         * data-korvel-drag (outside any data-korvel-no-drag or data-korvel-window element in
         * it), and "drag-leave" when it goes; one module at a time. Returns a function that
         * stops watching.
         */
        dragRegion(module: string): () => void;
    }

    /** Resolves with the page's client, the same one for every call. */
    function connect(options?: ConnectOptions): Promise<Client>;

    /**
     * blob.stream(), declaring blob.size to the host, which a module then knows as the
     * stream's expected size.
     */
    function streamOf(blob: Blob): ReadableStream<Uint8Array>;

    /** The module name of broadcasts. */
    const BROADCAST: "*";
}
