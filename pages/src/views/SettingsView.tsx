import { useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import ShortcutInput, { type ShortcutInputHandle } from "../components/ShortcutInput";
import Switch from "../components/Switch";
import { format_ptt_key_label } from "../format/labels";
import { RECOGNITION_LANGUAGES, UI_LANGUAGES } from "../locales";
import type { Permissions } from "../hooks/use_permissions";
import type { PageSettings } from "../hooks/use_settings";
import { DEFAULT_WEB_SHORTCUT, DEFAULT_WEB_URL, type AppSettings } from "../settings";

export type SettingsViewProps = Permissions &
  Pick<PageSettings, "on_change" | "on_ui_language"> & {
    settings: AppSettings;
    on_clear_all_data: () => void;
    on_done: () => void;
    on_about: () => void;
  };

const Separator = () => <hr className="separator" />;

function Label({ children, hint }: { children: ReactNode; hint?: ReactNode }) {
  return (
    <div className="mb-1.5">
      <div className="text-sm font-medium">{children}</div>
      {hint && (
        <div className="text-xs opacity-60" style={{ color: "var(--text-secondary)" }}>
          {hint}
        </div>
      )}
    </div>
  );
}

function TextButton({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      data-active={active}
      className="text-xs"
      style={{ color: active ? "var(--accent)" : "var(--text-secondary)" }}
    >
      {children}
    </button>
  );
}

function AccentButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="w-full rounded-lg px-3 py-2 text-sm font-medium text-white"
      style={{ background: "var(--accent)" }}
    >
      {children}
    </button>
  );
}

function EnabledBox({ children }: { children?: ReactNode }) {
  return (
    <div
      className="flex items-center justify-between rounded-lg px-3 py-2 text-sm"
      style={{ color: "var(--success)", background: "var(--success-bg)", border: "1px solid var(--success-border)" }}
    >
      <span>已启用</span>
      {children}
    </div>
  );
}

function HeaderButton({ colour, onClick, children }: { colour: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="rounded-md px-2 py-1 text-xs text-white"
      style={{ background: colour }}
    >
      {children}
    </button>
  );
}

type GrantRowProps = { label: string; granted: boolean; request: string; on_request: () => void };

// A row that shows "已启用" once the grant is known, and the button that asks for it before.
function GrantRow({ label, granted, request, on_request }: GrantRowProps) {
  return (
    <section>
      <Label>{label}</Label>
      {granted ? <EnabledBox /> : <AccentButton onClick={on_request}>{request}</AccentButton>}
    </section>
  );
}

// No right padding class on a select: a utility would beat the stylesheet's select rule,
// whose 28 px keep long option labels clear of the triangle.
const selectClass = "w-full rounded-lg py-2 pl-3 text-sm";
const textFieldClass = "w-full rounded-lg px-3 py-2 text-sm";

type SectionProps = Pick<SettingsViewProps, "settings" | "on_change">;

function ServiceSections({ settings, on_change }: SectionProps) {
  const { t } = useTranslation();
  return (
    <>
      <section>
        <Label>{t("settings.server_region")}</Label>
        <select
          aria-label="server_region"
          className={selectClass}
          value={settings.server_region ?? "default"}
          onChange={(e) => on_change({ server_region: e.target.value })}
        >
          <option value="default">{t("settings.option.region_default")}</option>
          <option value="global">{t("settings.option.region_global")}</option>
          <option value="device">{t("settings.option.region_device")}</option>
        </select>
      </section>
      <section className="mt-3">
        <Label>{t("settings.asr_language")}</Label>
        <select
          aria-label="language"
          className={selectClass}
          value={settings.language}
          onChange={(e) => on_change({ language: e.target.value })}
        >
          {RECOGNITION_LANGUAGES.map((code) => (
            <option key={code} value={code}>
              {t(`settings.asr_option.${code}`)}
            </option>
          ))}
        </select>
      </section>
    </>
  );
}

function InterfaceLanguageSection({ settings, on_ui_language }: Pick<SettingsViewProps, "settings" | "on_ui_language">) {
  const { t } = useTranslation();
  return (
    <section>
      <Label hint={t("settings.ui_language_hint")}>{t("settings.ui_language")}</Label>
      <select
        aria-label="ui_language"
        className={selectClass}
        value={settings.ui_language || "en"}
        onChange={(e) => on_ui_language(e.target.value)}
      >
        {UI_LANGUAGES.map((code) => (
          <option key={code} value={code}>
            {t(`ui_lang.${code}`)}
          </option>
        ))}
      </select>
    </section>
  );
}

function OutputSections({ settings, on_change }: SectionProps) {
  const { t } = useTranslation();
  return (
    <>
      <section className="flex items-center justify-between gap-3">
        <Label>{t("settings.sound_effects")}</Label>
        <Switch
          label="sound_enabled"
          checked={settings.sound_enabled}
          onChange={(on) => on_change({ sound_enabled: on })}
        />
      </section>
      <section className="mt-3 flex items-center justify-between gap-3">
        <Label hint={t("settings.direct_typing_hint")}>{t("settings.direct_typing")}</Label>
        <Switch
          label="direct_typing"
          checked={settings.direct_typing}
          onChange={(on) => on_change({ direct_typing: on })}
        />
      </section>
    </>
  );
}

function DictationShortcutSection({ settings, on_change }: SectionProps) {
  const { t } = useTranslation();
  const dictationInput = useRef<ShortcutInputHandle>(null);
  const ptt_key = settings.ptt_key || "RightCtrl";
  const shortcut = settings.shortcut ?? "";
  return (
    <section>
      <Label hint={t("onboarding.hint.shortcut", { hotkey: format_ptt_key_label(ptt_key) })}>
        {t("onboarding.title.shortcut")}
      </Label>
      <ShortcutInput
        ref={dictationInput}
        label="shortcut"
        shortcut={shortcut}
        ptt_key={settings.ptt_key}
        on_capture={(text) => on_change({ shortcut: text })}
      />
      <div className="mt-1.5 flex flex-wrap gap-3">
        {shortcut !== "" && (
          <TextButton active={false} onClick={() => on_change({ shortcut: "" })}>
            {t("settings.action.reset")}
          </TextButton>
        )}
        <TextButton
          active={shortcut === "" && ptt_key === "RightAlt"}
          onClick={() => on_change({ shortcut: "", ptt_key: "RightAlt" })}
        >
          Right Alt
        </TextButton>
        <TextButton
          active={shortcut === "" && ptt_key === "RightCtrl"}
          onClick={() => on_change({ shortcut: "", ptt_key: "RightCtrl" })}
        >
          Right Ctrl
        </TextButton>
        <TextButton active={shortcut !== ""} onClick={() => dictationInput.current?.start()}>
          {t("settings.custom_shortcut")}
        </TextButton>
      </div>
    </section>
  );
}

function WebPageSections({ settings, on_change }: SectionProps) {
  const { t } = useTranslation();
  const web_shortcut = settings.web_shortcut ?? "";
  return (
    <>
      <section>
        <Label>{t("settings.web_window")} URL</Label>
        <input
          type="text"
          aria-label="web_url"
          className={textFieldClass}
          placeholder={DEFAULT_WEB_URL}
          value={settings.web_url ?? ""}
          onChange={(e) => on_change({ web_url: e.target.value })}
        />
      </section>
      <section className="mt-3">
        <Label>{t("settings.web_window_shortcut")}</Label>
        <ShortcutInput
          label="web_shortcut"
          shortcut={web_shortcut}
          on_capture={(text) => on_change({ web_shortcut: text })}
        />
        {web_shortcut !== "" && (
          <div className="mt-1.5">
            <TextButton active={false} onClick={() => on_change({ web_shortcut: DEFAULT_WEB_SHORTCUT })}>
              {t("settings.action.reset")}
            </TextButton>
          </div>
        )}
      </section>
    </>
  );
}

function LaunchAtLoginSection(props: Permissions) {
  const { t } = useTranslation();
  return (
    <section>
      <Label>{t("onboarding.title.autostart")}</Label>
      {props.launch_at_login ? (
        <EnabledBox>
          <button
            type="button"
            onClick={props.on_disable_launch_at_login}
            className="rounded px-2 py-0.5 text-xs"
            style={{ border: "1px solid var(--success-border)" }}
          >
            关闭
          </button>
        </EnabledBox>
      ) : (
        <AccentButton onClick={props.on_enable_launch_at_login}>启用开机启动</AccentButton>
      )}
    </section>
  );
}

export default function SettingsView(props: SettingsViewProps) {
  const { t } = useTranslation();
  return (
    <div className="view min-h-0 flex-1">
      <header className="mb-1 flex items-center gap-2">
        <h1 className="m-0 flex-1 text-base font-semibold">{t("settings.title")}</h1>
        <HeaderButton colour="var(--error)" onClick={props.on_clear_all_data}>
          {t("settings.clear_cache")}
        </HeaderButton>
        <HeaderButton colour="var(--accent)" onClick={props.on_done}>
          {t("settings.done")}
        </HeaderButton>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto pr-1">
        <Separator />
        <ServiceSections {...props} />
        <Separator />
        <InterfaceLanguageSection {...props} />
        <Separator />
        <OutputSections {...props} />
        <Separator />
        <DictationShortcutSection {...props} />
        <Separator />
        <WebPageSections {...props} />
        <Separator />
        <LaunchAtLoginSection {...props} />
        <Separator />
        <GrantRow
          label="麦克风"
          granted={props.microphone_ok}
          request="启用麦克风"
          on_request={props.on_enable_microphone}
        />
        <Separator />
        <GrantRow
          label="辅助功能"
          granted={props.accessibility_ok}
          request="允许辅助功能"
          on_request={props.on_enable_accessibility}
        />
        <footer className="mt-4 pb-2 text-center opacity-50">
          <button type="button" className="text-xs" onClick={props.on_about}>
            {t("about.title")} Quorvel
          </button>
        </footer>
      </div>
    </div>
  );
}
