// The Browser section: whether the browser extension is paired, and the port and token to pair it with.
import { useEffect, useState, type ReactNode } from "react";
import { Globe } from "lucide-react";
import { browserStatus } from "../../../ipc/commands";
import { EVENTS, useEvent } from "../../../ipc/events";
import type { BrowserStatus } from "../../../ipc/types";
import { Badge } from "../../../components/Badge";
import { CopyButton } from "./CopyButton";
import { SectionCard } from "./SectionCard";

export function BrowserSection() {
  const [status, setStatus] = useState<BrowserStatus | null>(null);

  useEffect(() => {
    let shown = true;
    browserStatus().then(
      (s) => shown && setStatus(s),
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);

  // Pairing changes flip the badge; before the first status arrives there is nothing to flip.
  useEvent<boolean>(EVENTS.browserStatus, (e) => setStatus((s) => (s ? { ...s, connected: e.payload === true } : s)));

  const token = status?.token ?? "";
  return (
    <SectionCard Icon={Globe} title="Browser control" subtitle="Let the agent drive your browser through the kivo extension.">
      <Row label="Extension">
        {status?.connected ? <Badge variant="green">Connected</Badge> : <Badge variant="yellow">Not connected</Badge>}
      </Row>
      <Row label="Port">
        {status ? <code className="rounded-[6px] bg-secondary px-[8px] py-[2px] font-mono">{status.port}</code> : "—"}
      </Row>
      <Row label="Pairing token">
        <div className="flex min-w-0 items-center gap-[6px]">
          {status ? (
            <code className="min-w-0 truncate rounded-[6px] bg-secondary px-[8px] py-[2px] font-mono" data-token>
              {token}
            </code>
          ) : (
            "—"
          )}
          <CopyButton text={token} title="Copy token" disabled={token === ""} />
        </div>
      </Row>
      <p className="text-[12.5px] text-muted-foreground">
        Install the kivo extension in Chrome or Edge, open its popup, and paste this port and token to pair. Once it
        shows Connected, ask the agent to do anything on the web — search, fill forms, extract data, image search.
      </p>
    </SectionCard>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex min-h-[28px] items-center justify-between gap-[12px]">
      <span className="shrink-0 text-[13px] text-muted-foreground">{label}</span>
      {children}
    </div>
  );
}
