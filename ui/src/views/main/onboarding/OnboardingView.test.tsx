import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FakeTransport } from "../../../testing/fake_transport";
import { account, appConfig } from "../../../testing/settings_records";
import { fakeClockWithoutAnimations, settleTimers } from "../../../testing/fake_clock";
import { setTransport } from "../../../ipc/transport";
import type { AccountInfo, AppConfig } from "../../../ipc/types";
import { toaster } from "../../../components/toast/toaster";
import { OnboardingView } from "./OnboardingView";

fakeClockWithoutAnimations();

const FRESH = appConfig({
  onboarded: false,
  profile: { name: "", role: "", field: "", organization: "", expertise: "", use_cases: [], tone: "", language: "" },
  agent: { ...appConfig().agent, default_output_dir: "/old/folder" },
});

function nativeSide(config: AppConfig = FRESH) {
  return new FakeTransport()
    .on("get_config", () => config)
    .on("update_account_name", (args) => account({ name: args.name as string }))
    .on("set_config", null);
}

async function open(t: FakeTransport, who: AccountInfo | null = account({ name: null })) {
  setTransport(t);
  const setAccount = vi.fn<(a: AccountInfo) => void>();
  const onDone = vi.fn();
  render(<OnboardingView account={who} setAccount={setAccount} onDone={onDone} />);
  await settleTimers();
  return { setAccount, onDone };
}

const nameField = () => screen.getByLabelText("What should I call you? *") as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const step = () => document.querySelector("[data-step]")?.getAttribute("data-step");
const next = async () => {
  fireEvent.click(button(/Continue|Finish/));
  await settleTimers(400); // the old step leaves before the new one comes
};
const saved = (t: FakeTransport) => t.callsOf("set_config").map((a) => a.config as unknown as AppConfig);

describe("OnboardingView", () => {
  it("without a name (or with blanks only) Continue and Skip are disabled and hint why", async () => {
    const t = nativeSide();
    await open(t);
    expect(step()).toBe("about");
    expect(document.activeElement).toBe(nameField());
    for (const name of ["", "   "]) {
      fireEvent.change(nameField(), { target: { value: name } });
      expect(button("Continue").disabled).toBe(true);
      expect(button("Skip for now").disabled).toBe(true);
      expect(button("Skip for now").title).toBe("Tell me your name first — everything else here is optional");
    }
    fireEvent.mouseEnter(button("Continue"));
    await settleTimers(300);
    expect(document.querySelector("[role=tooltip]")?.textContent).toBe("Tell me your name first");
    await next();
    expect(step()).toBe("about");

    fireEvent.change(nameField(), { target: { value: " Ada " } });
    expect(button("Continue").disabled).toBe(false);
    expect(button("Skip for now").title).toBe("");
    await next();
    expect(step()).toBe("work");
  });

  it("finishes: name and settings read together, then the record written, then the home", async () => {
    const order: string[] = [];
    const answers: Record<string, () => void> = {};
    const t = new FakeTransport()
      .on("get_config", () => {
        order.push("get_config");
        return new Promise((resolve) => (answers.config = () => resolve(FRESH)));
      })
      .on("update_account_name", (args) => {
        order.push("update_account_name");
        return new Promise((resolve) => (answers.name = () => resolve(account({ name: args.name as string }))));
      })
      .on("set_config", () => void order.push("set_config"));
    const { setAccount, onDone } = await open(t);
    answers.config(); // the read on opening
    await settleTimers();
    order.length = 0;

    fireEvent.change(nameField(), { target: { value: "  Ada Lovelace " } });
    fireEvent.click(screen.getByRole("button", { name: "Researcher" }));
    await next();
    fireEvent.click(screen.getByRole("button", { name: "Coding" }));
    fireEvent.click(screen.getByRole("button", { name: "Writing & editing" }));
    fireEvent.click(screen.getByRole("button", { name: "Detailed" }));
    await next();
    expect(step()).toBe("files");
    fireEvent.click(button("Finish"));
    await settleTimers();
    expect(order).toEqual(["get_config", "update_account_name"]);
    expect(t.callsOf("update_account_name")).toEqual([{ name: "Ada Lovelace" }]);
    expect(button("Back").disabled).toBe(true);
    expect(button("Skip for now").disabled).toBe(true);

    answers.name();
    await settleTimers();
    expect(order).toEqual(["get_config", "update_account_name"]);
    answers.config();
    await settleTimers();
    expect(order).toEqual(["get_config", "update_account_name", "set_config"]);
    expect(saved(t)).toEqual([
      {
        ...FRESH,
        agent: { ...FRESH.agent, default_output_dir: null },
        profile: {
          name: "Ada Lovelace",
          role: "researcher",
          field: "",
          organization: "",
          expertise: "",
          use_cases: ["coding", "writing"],
          tone: "detailed",
          language: "English",
        },
        onboarded: true,
      },
    ]);
    expect(setAccount.mock.calls).toEqual([[account({ name: "Ada Lovelace" })]]);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("Skip for now on the first step finishes with the name and the defaults", async () => {
    const t = nativeSide();
    const { onDone } = await open(t);
    fireEvent.change(nameField(), { target: { value: "Ada" } });
    fireEvent.click(button("Skip for now"));
    await settleTimers();
    expect(saved(t)[0].profile).toEqual({ ...FRESH.profile, name: "Ada", language: "English" });
    expect(saved(t)[0].agent.default_output_dir).toBeNull();
    expect(saved(t)[0].onboarded).toBe(true);
    expect(onDone).toHaveBeenCalled();
  });

  it("a failed settings write keeps every answer and a second Finish sends both calls again", async () => {
    let fail = true;
    const t = nativeSide().on("set_config", () => {
      if (fail) throw "could not write config.json: read-only file system";
      return null;
    });
    const error = vi.spyOn(toaster, "error").mockReturnValue("toast");
    const { onDone, setAccount } = await open(t);
    fireEvent.change(nameField(), { target: { value: "Ada" } });
    await next();
    await next();
    fireEvent.click(button("Finish"));
    await settleTimers();
    expect(error).toHaveBeenCalledWith("could not write config.json: read-only file system");
    expect(onDone).not.toHaveBeenCalled();
    expect(setAccount).not.toHaveBeenCalled();
    expect(step()).toBe("files");
    expect(button("Finish").disabled).toBe(false);

    fail = false;
    fireEvent.click(button("Finish"));
    await settleTimers();
    expect(t.callsOf("update_account_name")).toHaveLength(2);
    expect(t.callsOf("get_config")).toHaveLength(3);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it("a rejected name update writes no settings", async () => {
    const t = nativeSide().on("update_account_name", () => {
      throw "Please sign in again.";
    });
    const error = vi.spyOn(toaster, "error").mockReturnValue("toast");
    await open(t, account({ name: "Ada" }));
    expect(nameField().value).toBe("Ada");
    fireEvent.click(button("Skip for now"));
    await settleTimers();
    expect(error).toHaveBeenCalledWith("Please sign in again.");
    expect(t.callsOf("set_config")).toHaveLength(0);
  });

  it("an onboarded user without an account name sees the stored answers and folder", async () => {
    const stored = appConfig({
      onboarded: true,
      agent: { ...appConfig().agent, default_output_dir: "/home/ada/kivo-out" },
    });
    const t = nativeSide(stored);
    await open(t, account({ name: "" }));
    expect(nameField().value).toBe("Ada");
    expect(screen.getByRole("button", { name: "Founder" }).getAttribute("aria-pressed")).toBe("true");
    await next();
    expect(screen.getByRole("button", { name: "Coding" }).getAttribute("aria-pressed")).toBe("true");
    await next();
    expect(document.querySelector("[data-folder]")?.textContent).toBe("/home/ada/kivo-out");
    fireEvent.click(screen.getByRole("button", { name: "Reset to default" }));
    expect(document.querySelector("[data-folder]")?.textContent).toBe("A “kivo” folder in your home directory");
  });

  it("a blank stored name falls back to the account name", async () => {
    const blank = appConfig({ onboarded: true, profile: { ...appConfig().profile, name: "  " } });
    await open(nativeSide(blank), account({ name: "Augusta" }));
    expect(nameField().value).toBe("Augusta");
  });

  it("the folder comes from the picker; cancelling keeps it; Back returns the focus to the name", async () => {
    const picks: (string | null)[] = ["/data/out", null];
    const t = nativeSide().on("plugin:dialog|open", () => picks.shift() ?? null);
    await open(t, account({ name: "Ada" }));
    await next();
    await next();
    expect(document.querySelector("[data-folder]")?.textContent).toBe("A “kivo” folder in your home directory");
    fireEvent.click(button("Choose"));
    await settleTimers();
    fireEvent.click(button("Choose"));
    await settleTimers();
    expect(document.querySelector("[data-folder]")?.textContent).toBe("/data/out");

    fireEvent.click(button("Back"));
    await settleTimers(400);
    fireEvent.click(button("Back"));
    await settleTimers(400);
    expect(step()).toBe("about");
    expect(document.activeElement).toBe(nameField());

    fireEvent.click(button("Skip for now"));
    await settleTimers();
    expect(saved(t)[0].agent.default_output_dir).toBe("/data/out");
  });
});
