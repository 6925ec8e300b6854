// The main window's view: picks the screen (loading, update gate, sign-in, onboarding, home), lays the
// splash over it, and owns the runs store for as long as the window's page lives.
import { useEffect, useRef, useState } from "react";
import { authStatus, fetchMe, getConfig, getUpdateStatus } from "../../ipc/commands";
import { EVENTS, useEvent } from "../../ipc/events";
import type { AccountInfo, UpdateInfo } from "../../ipc/types";
import { Home, type TabId } from "./frame/Home";
import { LoadingScreen } from "./frame/LoadingScreen";
import { SignInScreen } from "./frame/SignInScreen";
import { Splash } from "./frame/Splash";
import { UpdateScreen } from "./frame/UpdateScreen";
import { OnboardingView } from "./onboarding/OnboardingView";
import { useRunsStore } from "./runs/useRunsStore";

// How long the splash stays each time it is shown.
export const SPLASH_MS = 3000;

export type Screen = "loading" | "update" | "signin" | "onboarding" | "home";

// undefined: not loaded yet; null: none.
export interface ScreenInputs {
  account: AccountInfo | null | undefined;
  update: UpdateInfo | null | undefined;
  onboarded: boolean | undefined;
}

// The first match wins: a pending update blocks everything, sign-in included.
export function chooseScreen({ account, update, onboarded }: ScreenInputs): Screen {
  if (account === undefined || update === undefined || onboarded === undefined) return "loading";
  if (update !== null) return "update";
  if (account === null) return "signin";
  if (!onboarded || !account.name) return "onboarding";
  return "home";
}

export function MainView() {
  const [account, setAccount] = useState<AccountInfo | null | undefined>(undefined);
  const [update, setUpdate] = useState<UpdateInfo | null | undefined>(undefined);
  const [onboarded, setOnboarded] = useState<boolean | undefined>(undefined);
  const [tab, setTab] = useState<TabId>("home");
  const [splash, setSplash] = useState(true);

  const runs = useRunsStore(account ? account.email : null);

  useEffect(() => {
    let live = true;
    const set =
      <T,>(setter: (value: T) => void) =>
      (value: T) => {
        if (live) setter(value);
      };
    authStatus().then((a) => set(setAccount)(a ?? null), () => set(setAccount)(null));
    getUpdateStatus().then((u) => set(setUpdate)(u ?? null), () => set(setUpdate)(null));
    getConfig().then((c) => set(setOnboarded)(c?.onboarded === true), () => set(setOnboarded)(true));
    return () => {
      live = false;
    };
  }, []);

  useEvent<UpdateInfo | null>(EVENTS.updateStatus, (e) => setUpdate(e.payload ?? null));
  useEvent(EVENTS.authSignedOut, () => setAccount(null));
  // Whichever window of the application gains focus, the account is read again; a failure keeps it.
  useEvent(EVENTS.windowFocus, () => {
    fetchMe().then(
      (a) => {
        if (a) setAccount(a);
      },
      () => {},
    );
  });
  // Shown again when the window comes back; while it is shown its running timer is left alone.
  useEvent(EVENTS.appOpened, () => setSplash(true));

  useEffect(() => {
    if (!splash) return;
    const timer = setTimeout(() => setSplash(false), SPLASH_MS);
    return () => clearTimeout(timer);
  }, [splash]);

  // While the splash is shown the screens beneath it take no focus and no input. When it goes (at start and
  // each time the window is opened again), the field of the screen that asks for the focus (`data-autofocus`:
  // the composer on the home, the name on onboarding) gets it, so that typing goes there at once; on a
  // screen without one, whatever had the focus before the splash came gets it back.
  const screens = useRef<HTMLDivElement>(null);
  const lastFocused = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (splash) return;
    const wanted = screens.current?.querySelector<HTMLElement>("[data-autofocus]");
    if (wanted) {
      wanted.focus();
      return;
    }
    const active = document.activeElement;
    if (active && active !== document.body) return;
    if (lastFocused.current?.isConnected) lastFocused.current.focus();
  }, [splash]);

  const screen = chooseScreen({ account, update, onboarded });
  return (
    <div className="relative h-full" data-screen={screen}>
      <div
        ref={screens}
        className="h-full"
        inert={splash}
        onFocus={(e) => void (lastFocused.current = e.target as HTMLElement)}
      >
        {screen === "loading" && <LoadingScreen />}
        {screen === "update" && update && <UpdateScreen update={update} setUpdate={setUpdate} />}
        {screen === "signin" && <SignInScreen onSignedIn={setAccount} />}
        {screen === "onboarding" && account && (
          <OnboardingView account={account} setAccount={setAccount} onDone={() => setOnboarded(true)} />
        )}
        {screen === "home" && account && (
          <Home tab={tab} setTab={setTab} account={account} setAccount={setAccount} runs={runs} />
        )}
      </div>
      <Splash shown={splash} />
    </div>
  );
}
