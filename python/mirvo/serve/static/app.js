// The page of mirvo serve: the set-up form is the observation file's
// sections; every change sends the plan to the server and draws what comes
// back. The last answer stays in window.mirvoViews for anyone who wants the
// numbers behind the plots.
"use strict";

const $ = (selector, root = document) => root.querySelector(selector);
const $$ = (selector, root = document) => Array.from(root.querySelectorAll(selector));
const NUMBER = /^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i;
const PLOT_CONFIG = { displaylogo: false, responsive: true,
                      modeBarButtonsToRemove: ["select2d", "lasso2d", "toImage"] };
const MEGA = 1e6;
let setup = null;
let sequence = 0;
let timer = null;

// A typed value: a number when the text is one, otherwise the text, which
// the program reads in its forms ("1600 nm", "13:25:11.58").
function typed(text) {
  const t = text.trim();
  if (t === "") return undefined;
  if (NUMBER.test(t)) return Number(t);
  if (t === "true" || t === "false") return t === "true";
  return t;
}

function setPath(object, path, value) {
  const parts = path.split(".");
  let at = object;
  parts.slice(0, -1).forEach((p, i) => {
    if (at[p] === undefined) at[p] = /^\d+$/.test(parts[i + 1]) ? [] : {};
    at = at[p];
  });
  at[parts[parts.length - 1]] = value;
}

function getPath(object, path) {
  return path.split(".").reduce((at, p) => (at == null ? undefined : at[p]), object);
}

// ---- The plan from the form, and the form from a plan ----------------------

function components(list) {
  return $$(".component", $("#" + list)).map((box) => {
    const c = { kind: $("select.kind", box).value };
    $$("[data-component-key]", box).forEach((input) => {
      const value = input.dataset.text ? input.value.trim() || undefined : typed(input.value);
      if (value !== undefined) c[input.dataset.componentKey] = value;
    });
    return c;
  });
}

function currentPlan() {
  const plan = {};
  const like = $("[name=like]").value;
  if (like) plan.like = like;
  $$("#setup [name]").forEach((input) => {
    const name = input.name;
    if (name === "like" || input.closest("[hidden]")) return;
    const text = name === "array.file" || name === "observation.night" ||
                 name.startsWith("target.name") || name === "array.name" ||
                 name === "instrument.name" ? input.value.trim() || undefined : typed(input.value);
    if (text === undefined) return;
    setPath(plan, name, input.dataset.logical ? input.value === "true" : text);
  });
  const list = $("#ha-list").value.trim();
  if (list && plan.observation) {
    plan.observation.hour_angles = list.split(/[\s,]+/).filter((t) => t).map(typed);
  }
  const center = getPath(plan, "array.center");
  if (center) plan.array.center = [0, 1, 2].map((k) => center[k]);
  const chosen = $$(".stations input:checked").map((box) => box.value);
  const all = $$(".stations input");
  if (plan.array && chosen.length !== all.length) plan.array.stations = chosen;
  plan.output = { oifits: Number($("#oifits-version").value) };
  plan.source = components("source");
  return plan;
}

function fillForm(plan) {
  $$("#setup [name]").forEach((input) => {
    if (input.name === "like") return;
    const value = getPath(plan, input.name);
    input.value = value === undefined || value === null ? "" : String(value);
  });
  const angles = getPath(plan, "observation.hour_angles");
  $("#ha-list").value = Array.isArray(angles) ? angles.join(", ") : "";
  const site = getPath(plan, "array.site");
  $("#place").value = site ? "site" : "center";
  placeChanged();
  showStations(setup.arrays[getPath(plan, "array.file")] || [], getPath(plan, "array.stations"));
  const version = getPath(plan, "output.oifits");
  $("#oifits-version").value = String(version || 1);
  $("#source").innerHTML = "";
  (plan.source || []).forEach((c) => addComponent("source", c));
  const first = (plan.source || [])[0] || { kind: "disk", diameter: 1.0 };
  $("#second").innerHTML = "";
  addComponent("second", secondGuess(first));
}

// A second model to start from: the first one with its sizes 10 % larger.
function secondGuess(component) {
  const c = Object.assign({}, component);
  const kind = setup.kinds.find((k) => k.name === c.kind);
  if (kind) kind.keys.forEach((key) => {
    if (typeof c[key] === "number" && /diameter|fwhm|size|separation/.test(key))
      c[key] = Math.round(c[key] * 1.1 * 1e6) / 1e6;
  });
  return c;
}

function showStations(names, chosen) {
  const box = $(".stations");
  box.innerHTML = "";
  names.forEach((name) => {
    const label = document.createElement("label");
    const input = document.createElement("input");
    input.type = "checkbox";
    input.value = name;
    input.checked = !chosen || chosen.includes(name);
    label.append(input, name);
    box.append(label);
  });
}

function placeChanged() {
  const site = $("#place").value === "site";
  $("#place-site").hidden = !site;
  $("#place-center").hidden = site;
}

function addComponent(list, values) {
  const box = document.createElement("div");
  box.className = "component";
  const head = document.createElement("div");
  head.className = "head";
  const kindLabel = document.createElement("label");
  const select = document.createElement("select");
  select.className = "kind";
  setup.kinds.forEach((k) => select.add(new Option(k.name, k.name)));
  select.value = values.kind || "point";
  kindLabel.append("kind", select);
  const remove = document.createElement("button");
  remove.type = "button";
  remove.textContent = "remove";
  remove.onclick = () => { box.remove(); renumber(list); schedule(); };
  head.append(kindLabel, remove);
  const keys = document.createElement("div");
  keys.className = "keys";
  const error = document.createElement("div");
  error.className = "error";
  box.append(head, keys, error);
  const build = (current) => {
    keys.innerHTML = "";
    const kind = setup.kinds.find((k) => k.name === select.value);
    ["flux", "x", "y"].concat(kind.keys).forEach((key) => {
      const label = document.createElement("label");
      const caption = document.createElement("span");
      caption.textContent = key;
      let input;
      if (key === "file") {
        input = document.createElement("select");
        fileOptions(input, ".fits", current[key]);
        const upload = document.createElement("input");
        upload.type = "file";
        upload.accept = ".fits,.fit,.fts";
        upload.dataset.upload = "image";
        upload.onchange = () => uploadFile(upload, input);
        label.append(caption, input);
        keys.append(label);
        const up = document.createElement("label");
        up.className = "upload";
        up.append("upload", upload);
        keys.append(up);
        input.dataset.componentKey = key;
        input.dataset.text = "1";
        return;
      }
      input = document.createElement("input");
      input.dataset.componentKey = key;
      if (key === "transform") input.dataset.text = "1";
      input.value = current[key] === undefined ? "" : String(current[key]);
      input.placeholder = { flux: "1", x: "0", y: "0" }[key] || "";
      input.title = key === "pa" ? "degrees from north towards east"
        : key === "x" || key === "y" ? "offset in mas towards " + (key === "x" ? "east" : "north")
        : key === "flux" || key === "ratio" || key === "linear" || key === "quadratic" ? ""
        : "milliarcseconds";
      label.append(caption, input);
      keys.append(label);
    });
    renumber(list);
  };
  select.onchange = () => { build({ flux: typed($("[data-component-key=flux]", box).value) }); schedule(); };
  build(values);
  $("#" + list).append(box);
  renumber(list);
}

// Components are numbered from 1, as the program's messages count them.
function renumber(list) {
  $$(".component", $("#" + list)).forEach((box, i) => {
    box.dataset.key = `${list}[${i + 1}]`;
    $(".error", box).dataset.for = `${list}[${i + 1}]`;
    $$("[data-component-key]", box).forEach((input) => {
      input.dataset.key = `${list}[${i + 1}].${input.dataset.componentKey}`;
    });
  });
}

function fileOptions(select, extension, chosen) {
  const names = Object.keys(setup.files).filter((n) => n.endsWith(extension));
  select.innerHTML = "";
  names.forEach((n) => select.add(new Option(n, n)));
  if (chosen && !names.includes(chosen)) select.add(new Option(chosen, chosen));
  if (chosen) select.value = chosen;
}

async function uploadFile(input, target) {
  const file = input.files[0];
  if (!file) return;
  const body = new FormData();
  body.append("file", file, file.name);
  const answer = await fetch("/api/upload?kind=" + input.dataset.upload, { method: "POST", body });
  const data = await answer.json();
  if (!answer.ok) { showErrors({ error: data.error, field: target.name || target.dataset.key }); return; }
  setup.files[data.name] = data.kind;
  if (data.kind === "adf") setup.arrays[data.name] = data.stations;
  target.add(new Option(data.name, data.name));
  target.value = data.name;
  if (data.kind === "adf") showStations(data.stations);
  if (data.kind === "oifits") likeChanged();
  schedule();
}

function likeChanged() {
  const like = $("[name=like]").value !== "";
  $$("fieldset.coverage").forEach((f) => { f.disabled = like; });
}

// ---- Errors next to their fields --------------------------------------------

function showErrors(answer) {
  $$(".error").forEach((e) => { e.textContent = ""; });
  $$(".bad").forEach((e) => e.classList.remove("bad"));
  const banner = $("#banner");
  banner.hidden = true;
  if (!answer || !answer.error) return;
  let key = answer.field || "";
  let place = null;
  // The narrowest field that holds the key: source[2].diameter, then
  // source[2], then source.
  while (key && !(place = $(`.error[data-for="${CSS.escape(key)}"]`))) {
    const cut = Math.max(key.lastIndexOf("."), key.lastIndexOf("["));
    key = cut > 0 ? key.slice(0, cut) : "";
  }
  if (answer.field) {
    const input = $(`[name="${CSS.escape(answer.field)}"], [data-key="${CSS.escape(answer.field)}"]`);
    if (input && (input.tagName === "INPUT" || input.tagName === "SELECT")) input.classList.add("bad");
    else if (input) $$("input", input).forEach((i) => i.classList.add("bad"));
  }
  if (!place) place = banner;
  place.textContent = answer.error;
  place.hidden = false;
}

// ---- Views ------------------------------------------------------------------

function schedule() {
  clearTimeout(timer);
  timer = setTimeout(update, 150);
}

async function update() {
  const mine = ++sequence;
  $("#status").textContent = "simulating…";
  const started = performance.now();
  const body = { plan: currentPlan(), second: $("#compare").checked ? components("second") : null };
  let views;
  try {
    const answer = await fetch("/api/plan", { method: "POST", body: JSON.stringify(body),
                                              headers: { "Content-Type": "application/json" } });
    views = await answer.json();
  } catch (e) {
    views = { error: "the server does not answer: " + e.message };
  }
  if (mine !== sequence) return;
  window.mirvoViews = views;
  showErrors(views);
  draw(views);
  $("#status").textContent = views.error ? "refused" : `${Math.round(performance.now() - started)} ms`;
  document.body.dataset.updated = String(mine);
}

const COLOURS = { target: "#2459a8", sun: "#e0a100", data: "#2459a8", model: "#111", second: "#d4462b" };

function layout(x, y, extra = {}) {
  return Object.assign({ margin: { l: 52, r: 12, t: 8, b: 40 }, showlegend: true,
                         legend: { orientation: "h", y: 1.1, x: 0, font: { size: 11 } },
                         xaxis: { title: { text: x }, zeroline: false },
                         yaxis: { title: { text: y }, zeroline: false },
                         font: { size: 11 }, paper_bgcolor: "#fff", plot_bgcolor: "#fafbfc" }, extra);
}

function masked(values, flags) {
  return values.map((v, i) => (flags && flags[i] ? null : v));
}

function draw(views) {
  drawNight(views.night);
  const has = !views.error;
  drawUv(has ? views.uv : null);
  drawMeasured("plot-vis2", has && views.vis2, has && views.model && views.model.vis2,
               has && views.second && views.second.vis2, "V²");
  drawMeasured("plot-t3", has && views.t3, has && views.model && views.model.t3,
               has && views.second && views.second.t3, "closure phase (deg)");
  drawMeasured("plot-visphi", has && views.visphi, null, null, "differential phase (deg)");
  drawSummary(views);
}

function drawNight(night) {
  const div = $("#plot-night");
  if (!night) { Plotly.react(div, [], layout("hour angle (h)", "altitude (deg)"), PLOT_CONFIG); return; }
  // Daylight as bands over the hour angles at which the Sun is up.
  const bands = [];
  night.sun.forEach((s, i) => {
    const x = night.hour_angle[i];
    if (s > 0 && (i === 0 || night.sun[i - 1] <= 0)) bands.push({ x0: x, x1: x });
    if (s > 0) bands[bands.length - 1].x1 = x;
  });
  const daylight = bands.map((b) => ({ type: "rect", xref: "x", yref: "paper", x0: b.x0, x1: b.x1,
    y0: 0, y1: 1, fillcolor: "rgba(255, 200, 60, 0.22)", line: { width: 0 }, layer: "below" }));
  const traces = [
    { x: night.hour_angle, y: night.target, name: "target", mode: "lines",
      line: { color: COLOURS.target, width: 2 }, customdata: night.utc,
      hovertemplate: "HA %{x:.1f} h, UT %{customdata:.2f} h: %{y:.1f}°<extra></extra>" },
    { x: night.hour_angle, y: night.sun, name: "Sun", mode: "lines",
      line: { color: COLOURS.sun, dash: "dot" }, hoverinfo: "skip" },
    { x: night.observed_hour_angle, y: night.observed_altitude, name: "observed", mode: "markers",
      marker: { color: COLOURS.second, size: 8, symbol: "diamond" } },
  ];
  const l = layout("hour angle (h)", "altitude (deg)", {
    yaxis: { title: { text: "altitude (deg)" }, range: [0, 90] },
    xaxis: { title: { text: "hour angle (h)" }, range: [-12, 12], dtick: 2 },
    shapes: daylight.concat([{ type: "line", x0: -12, x1: 12, y0: night.min_altitude, y1: night.min_altitude,
               line: { color: "#999", dash: "dash", width: 1 } }]),
    annotations: bands.length ? [{ x: (bands[0].x0 + bands[0].x1) / 2, y: 0.97, yref: "paper",
      text: "daylight", showarrow: false, font: { size: 10, color: "#a07000" } }] : [] });
  Plotly.react(div, traces, l, PLOT_CONFIG);
}

function drawUv(uv) {
  const div = $("#plot-uv");
  if (!uv) { Plotly.react(div, [], layout("u (m)", "v (m)"), PLOT_CONFIG); return; }
  const traces = [
    { x: uv.u, y: uv.v, text: uv.baseline, name: "baselines", mode: "markers",
      marker: { color: COLOURS.data, size: 6 }, hovertemplate: "%{text}: u %{x:.1f} m, v %{y:.1f} m<extra></extra>" },
    { x: uv.u.map((u) => -u), y: uv.v.map((v) => -v), text: uv.baseline, name: "mirrored",
      mode: "markers", marker: { color: COLOURS.data, size: 6, opacity: 0.35 }, hoverinfo: "skip" },
  ];
  Plotly.react(div, traces, layout("u (m, east)", "v (m, north)", {
    xaxis: { title: { text: "u (m, east)" }, autorange: "reversed", zeroline: false },
    yaxis: { title: { text: "v (m, north)" }, scaleanchor: "x", zeroline: false } }), PLOT_CONFIG);
}

function drawMeasured(id, data, model, second, label) {
  const div = $("#" + id);
  const x = "spatial frequency (Mλ)";
  if (!data) { Plotly.react(div, [], layout(x, label), PLOT_CONFIG); return; }
  const freq = data.frequency.map((f) => f / MEGA);
  const wave = data.wavelength.map((w) => w * MEGA);
  const traces = [{
    x: freq, y: masked(data.value, data.flag), name: "simulated", mode: "markers", type: "scatter",
    error_y: { type: "data", array: data.error, visible: true, color: "rgba(60,70,90,0.35)", thickness: 1, width: 0 },
    marker: { size: 5, color: wave, colorscale: "Viridis", showscale: true,
              colorbar: { title: { text: "λ (µm)" }, thickness: 10, len: 0.8 } },
    customdata: wave, hovertemplate: "%{x:.2f} Mλ at %{customdata:.3f} µm: %{y:.4g}<extra></extra>",
  }];
  if (model) traces.push({ x: freq, y: model, name: "model", mode: "markers",
                           marker: { size: 3, color: COLOURS.model }, hoverinfo: "skip" });
  if (second) traces.push({ x: freq, y: second, name: "second model", mode: "markers",
                            marker: { size: 4, color: COLOURS.second, symbol: "x" }, hoverinfo: "skip" });
  Plotly.react(div, traces, layout(x, label), PLOT_CONFIG);
}

function figure(x) {
  return x >= 1000 ? Math.round(x).toLocaleString("en") : x.toPrecision(3);
}

function drawSummary(views) {
  const report = $("#report");
  const chi2 = $("#chi2");
  const warnings = $("#warnings");
  report.innerHTML = "";
  chi2.innerHTML = "";
  warnings.innerHTML = "";
  if (views.error) { report.textContent = "Nothing simulated: " + views.error; return; }
  const r = views.report;
  const items = [
    ["stations", `${r.station_count} (${Array.isArray(r.stations) ? r.stations.join(" ") : ""})`],
    ["baselines", r.baselines], ["time groups", r.time_groups],
    ["channels", `${r.channels} (${(r.wavelength_range[0] * MEGA).toFixed(3)} to ${(r.wavelength_range[1] * MEGA).toFixed(3)} µm)`],
    ["rows", r.rows], ["closures", r.closures],
    ["altitude", r.altitudes ? `${r.altitudes[0].toFixed(1)} to ${r.altitudes[1].toFixed(1)} deg` : "—"],
    ["noise", r.noise ? `${r.instrument}${r.perturbed ? ", values perturbed" : ", errors only"}` : "none"],
    ["integration", `${r.integration_time} s per row`],
  ];
  items.forEach(([k, v]) => {
    const d = document.createElement("div");
    d.innerHTML = `<b>${k}</b>`;
    d.append(String(v));
    report.append(d);
  });
  if (views.chi2) {
    const c = views.chi2;
    const sigma = Math.sqrt(c.total);
    const verdict = c.total >= 25 ? "told apart" : c.total >= 9 ? "marginally told apart" : "not told apart";
    chi2.innerHTML = `Second model against the first: <b>χ² = ${figure(c.total)}</b> ` +
      `over ${c.vis2_points} V² and ${c.t3_points} closure phases ` +
      `(V² ${figure(c.vis2)}, closure ${figure(c.t3)}), ≈ ${sigma.toFixed(1)} σ: ` +
      `<span class="verdict">${verdict}</span>`;
    chi2.title = "χ² of the second model's exact values against the first's, with the simulated errors. " +
      "For models that differ in one parameter, √χ² is how many standard deviations apart they lie.";
  }
  (views.warnings || []).forEach((w) => {
    const li = document.createElement("li");
    li.textContent = w;
    warnings.append(li);
  });
}

// ---- Downloads ----------------------------------------------------------------

async function download(url, body, name) {
  const answer = await fetch(url, { method: "POST", body: JSON.stringify(body),
                                    headers: { "Content-Type": "application/json" } });
  if (!answer.ok) { showErrors(await answer.json()); return; }
  const blob = await answer.blob();
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function baseName() {
  const target = ($("[name='target.name']").value || "observation").trim();
  return target.replace(/[^A-Za-z0-9._-]+/g, "_") || "observation";
}

// ---- Start --------------------------------------------------------------------

function buildNoise() {
  const box = $("#noise");
  setup.noise.forEach((p) => {
    const label = document.createElement("label");
    const caption = document.createElement("span");
    caption.textContent = p.name + (p.unit ? ` (${p.unit})` : "");
    let input;
    if (p.type === "logical") {
      input = document.createElement("select");
      input.add(new Option(`default (${p.default ? "true" : "false"})`, ""));
      input.add(new Option("true", "true"));
      input.add(new Option("false", "false"));
      input.dataset.logical = "1";
    } else {
      input = document.createElement("input");
      input.placeholder = String(p.default);
    }
    input.name = "noise." + p.name;
    label.title = p.meaning + (p.unit ? ` [${p.unit}]` : "") + `; default ${p.default}`;
    label.append(caption, input);
    box.append(label);
    const error = document.createElement("div");
    error.className = "error";
    error.dataset.for = "noise." + p.name;
    box.append(error);
  });
}

async function start() {
  setup = await (await fetch("/api/setup")).json();
  setup.files = {};
  Object.keys(setup.arrays).forEach((n) => { setup.files[n] = "adf"; });
  (setup.bundled || []).forEach((n) => { setup.files[n] = setup.files[n] || "file"; });
  (setup.uploads || []).forEach((n) => { setup.files[n] = "upload"; });
  buildNoise();
  const arrays = $("[name='array.file']");
  Object.keys(setup.arrays).forEach((n) => arrays.add(new Option(n, n)));
  const examples = $("#example");
  Object.keys(setup.examples).forEach((n) => examples.add(new Option(n, n)));
  examples.value = setup.examples.binary4 ? "binary4" : Object.keys(setup.examples)[0];
  examples.onchange = () => { fillForm(setup.examples[examples.value]); schedule(); };
  $("#place").onchange = () => { placeChanged(); schedule(); };
  arrays.onchange = () => { showStations(setup.arrays[arrays.value] || []); schedule(); };
  $("[name=like]").onchange = () => { likeChanged(); schedule(); };
  $$("[data-upload=adf]").forEach((u) => { u.onchange = () => uploadFile(u, arrays); });
  $$("[data-upload=oifits]").forEach((u) => { u.onchange = () => uploadFile(u, $("[name=like]")); });
  $$("button.add").forEach((b) => {
    b.onclick = () => { addComponent(b.dataset.list, { kind: "point" }); schedule(); };
  });
  $("#compare").onchange = () => { $("#second-box").hidden = !$("#compare").checked; schedule(); };
  $("#setup").addEventListener("input", schedule);
  $("#setup").addEventListener("change", schedule);
  $("#oifits-version").onchange = schedule;
  $("#get-toml").onclick = () => download("/api/download/observation", { plan: currentPlan() },
                                          baseName() + ".toml");
  $("#get-oifits").onclick = () => download("/api/download/oifits",
    { plan: currentPlan(), oifits: Number($("#oifits-version").value) }, baseName() + ".fits");
  $$("button.png").forEach((b) => {
    b.onclick = () => Plotly.downloadImage($("#" + b.dataset.plot),
      { format: "png", width: 1000, height: 640, filename: baseName() + "-" + b.dataset.plot.slice(5) });
  });
  fillForm(setup.examples[examples.value]);
  update();
}

start();
