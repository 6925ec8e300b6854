// Sign-in: one button that runs the Google sign-in in the browser and hands the account to the main view.
import { useState } from "react";
import { LoaderCircle } from "lucide-react";
import secondaryLogo from "../../../assets/kivo-secondary.png";
import { googleSignIn } from "../../../ipc/commands";
import type { AccountInfo } from "../../../ipc/types";
import { toaster } from "../../../components/toast/toaster";
import { cn } from "../../../lib/cn";
import { CARD_BUTTON, CenterCard } from "./CenterCard";

function GoogleMark() {
  return (
    <span className="flex size-[20px] shrink-0 items-center justify-center rounded-[5px] bg-white">
      <svg width="15" height="15" viewBox="0 0 18 18" aria-hidden>
        <path fill="#EA4335" d="M9 3.48c1.69 0 2.83.73 3.48 1.34l2.54-2.48C13.46.89 11.43 0 9 0 5.48 0 2.44 2.02.96 4.96l2.91 2.26C4.6 5.05 6.62 3.48 9 3.48z" />
        <path fill="#4285F4" d="M17.64 9.2c0-.74-.06-1.28-.19-1.84H9v3.34h4.96c-.1.83-.64 2.08-1.84 2.92l2.84 2.2c1.7-1.57 2.68-3.88 2.68-6.62z" />
        <path fill="#FBBC05" d="M3.88 10.78A5.54 5.54 0 0 1 3.58 9c0-.62.11-1.22.29-1.78L.96 4.96A9.008 9.008 0 0 0 0 9c0 1.45.35 2.82.96 4.04l2.92-2.26z" />
        <path fill="#34A853" d="M9 18c2.43 0 4.47-.8 5.96-2.18l-2.84-2.2c-.76.53-1.78.9-3.12.9-2.38 0-4.4-1.57-5.12-3.74L.97 13.04C2.45 15.98 5.48 18 9 18z" />
      </svg>
    </span>
  );
}

const errorText = (err: unknown) => (typeof err === "string" ? err : String((err as Error)?.message ?? err));

export function SignInScreen({ onSignedIn }: { onSignedIn: (account: AccountInfo) => void }) {
  const [waiting, setWaiting] = useState(false);

  const signIn = () => {
    if (waiting) return;
    setWaiting(true);
    googleSignIn()
      .then(onSignedIn, (err) => toaster.error(errorText(err)))
      .finally(() => setWaiting(false));
  };

  return (
    <CenterCard>
      <div className="mb-[28px] flex flex-col items-center text-center">
        <img src={secondaryLogo} alt="kivo" draggable={false} className="h-[96px] select-none" />
        <h1 className="sr-only">kivo</h1>
        <p className="mt-[10px] text-[11px] tracking-[0.18em] text-muted-foreground/70">knows it. does it. kivo.</p>
        <p className="mt-[8px] text-[13px] text-muted-foreground">Sign in to continue</p>
      </div>
      <button type="button" className={cn(CARD_BUTTON, "h-[44px] gap-[10px]")} disabled={waiting} onClick={signIn}>
        {waiting ? <LoaderCircle size={16} className="animate-spin" /> : <GoogleMark />}
        {waiting ? "Waiting for Google…" : "Continue with Google"}
      </button>
      <p className="mt-[16px] text-center text-[11px] text-muted-foreground/60">
        A browser window will open to finish signing in.
      </p>
      <p className="mt-[24px] text-center text-[10.5px] text-muted-foreground/45">Product by Vandrel Technologies</p>
    </CenterCard>
  );
}
