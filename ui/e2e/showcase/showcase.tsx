// A page of the shared components, built only for the screenshot run: buttons, tooltip, badges, toasts,
// glass recipes, form controls and rendered Markdown, in whichever palette the theme setting picks.
import "./showcase.css";
import { StrictMode, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { MotionConfig } from "motion/react";
import { ArrowRight, Send, Sparkles } from "lucide-react";
import { startTheme } from "../../src/theme";
import { Button } from "../../src/components/Button";
import { Badge } from "../../src/components/Badge";
import { MarkdownView } from "../../src/components/markdown/MarkdownView";
import { toaster } from "../../src/components/toast/toaster";

const MARKDOWN = `### Rendered Markdown
A paragraph with **strong text**, \`inline code\` and a [link](https://example.org/docs).
A second line after a single break.

- first item
- second item

| key | value |
|---|---|
| theme | system |

\`\`\`
a very long code line that should scroll inside its own block rather than widening the page at all, ever, no matter what
\`\`\`

> a quotation

![remote image](https://images.example/tracker.png)

<style>body { display: none }</style>
<p style="position: fixed; inset: 0; background: red" class="fixed inset-0">a paragraph that tried to cover the page</p>
`;

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="glass-card rounded-[16px] p-[16px]">
      <h2 className="mb-[12px] text-[13px] font-semibold text-muted-foreground">{title}</h2>
      <div className="flex flex-wrap items-center gap-[12px]">{children}</div>
    </section>
  );
}

function Showcase() {
  useEffect(() => {
    const ids = [
      toaster.success("Saved your settings", { duration: 0 }),
      toaster.info("Copied to the clipboard", { duration: 0 }),
      toaster.loading("Signing in…"),
      toaster.error("cannot reach backend: connection refused", { title: "Request failed", duration: 0 }),
      toaster.add({
        type: "warning",
        variant: "notification",
        title: "Conversation deleted",
        message: "The chat was removed from your history.",
        action: { label: "Undo", onClick: () => {} },
        duration: 0,
      }),
    ];
    return () => ids.forEach((id) => toaster.remove(id));
  }, []);

  return (
    <div className="h-full overflow-y-auto p-[24px] pt-[170px]">
      <div className="flex max-w-[640px] flex-col gap-[16px]">
        <Section title="Buttons">
          <Button startIcon={<Send size={16} />}>Send</Button>
          <Button size="sm" endIcon={<ArrowRight size={16} />}>
            Continue
          </Button>
          <Button size="xs">Extra small</Button>
          <Button variant="ghost">Ghost</Button>
          <Button loading>Loading</Button>
          <Button disabled>Disabled</Button>
        </Section>
        <Section title="Badges">
          <Badge>Connected</Badge>
          <Badge variant="yellow">Not connected</Badge>
          <Badge variant="blue" showDot={false}>
            Pro
          </Badge>
        </Section>
        <Section title="Surfaces">
          <div className="glass-surface rounded-[12px] px-[14px] py-[10px]">glass surface</div>
          <div className="floating-panel rounded-[12px] px-[14px] py-[10px]">floating panel</div>
          <button className="primary-action rounded-[10px] px-[14px] py-[8px] font-medium">primary action</button>
          <span className="kbd">Ctrl</span>
          <span className="kbd">Alt</span>
          <span className="kbd">Space</span>
          <span className="spin inline-block size-[16px] rounded-full border-2 border-(--accent) border-t-transparent" />
        </Section>
        <Section title="Hint">
          <Button id="with-tooltip" variant="ghost" tooltip="Opens the selection popover" startIcon={<Sparkles size={16} />}>
            With a hint
          </Button>
        </Section>
        <Section title="Fields">
          <input className="max-w-[260px]" placeholder="Your name" />
          <select className="max-w-[180px]" defaultValue="balanced" aria-label="Tone">
            <option value="concise">Concise</option>
            <option value="balanced">Balanced</option>
          </select>
        </Section>
        <section className="glass-card rounded-[16px] p-[16px]">
          <MarkdownView content={MARKDOWN} />
        </section>
      </div>
    </div>
  );
}

startTheme();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MotionConfig reducedMotion="user">
      <Showcase />
    </MotionConfig>
  </StrictMode>,
);
