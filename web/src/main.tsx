import { render } from "preact";
import { client } from "./bridge/client";
import { MainApp } from "./app/MainApp";
import { Overlay } from "./overlay/Overlay";
import { warmFormatters } from "./ui/kit";
import "./app.css";

const root = document.getElementById("root")!;
const overlay = client.label === "overlay";
document.documentElement.className = document.body.className = overlay ? "overlay" : "main";
render(overlay ? <Overlay /> : <MainApp />, root);
// The window shell and the tests wait for this before they look. Not on a frame: a hidden
// window draws none.
document.body.dataset.ready = "1";
if (!overlay) setTimeout(warmFormatters, 200);
