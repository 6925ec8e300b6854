// The Markdown worker: parses the answers of every Markdown view of the page off the page's own thread.
import { RenderQueue } from "./renderQueue";
import type { FromWorker, ToWorker } from "./workerProtocol";

const queue = new RenderQueue((message: FromWorker) => (self as unknown as Worker).postMessage(message), 20);
self.onmessage = (event: MessageEvent<ToWorker>) => queue.receive(event.data);
